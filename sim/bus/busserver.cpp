// The stand-in host's bus server: the session bus, its name, and the host's end.
#include "busserver.h"

#include "busconnection.h"
#include "controladapter.h"
#include "dbusvalue.h"
#include "directserver.h"
#include "dispatcher.h"
#include "simhost.h"

#include <QTimer>

#include <cerrno>

namespace sim {

namespace {
// How long the connections stay open after the answer to ExitApp or Quit.
constexpr int ExitGraceMs = 250;
constexpr const char *BusName = "Tralvex.Application";

// What a reply may take. The daemon refuses (and drops the sender of) messages above its limit,
// 32 MiB by default; a direct peer takes what D-Bus allows, 128 MiB a message and 64 MiB an
// array. Header fields and padding get an allowance.
constexpr std::size_t BusMessageLimit = std::size_t(32) << 20;
constexpr std::size_t PeerMessageLimit = std::size_t(128) << 20;
constexpr std::size_t ArrayLimit = std::size_t(64) << 20;
constexpr std::size_t HeaderAllowance = std::size_t(64) << 10;
constexpr int ReconnectFirstMs = 500;
constexpr int ReconnectMaxMs = 30000;

void log(const QString &text)
{
    std::fprintf(stderr, "tralvex-sim: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

BusServer::BusServer(SimHost &host, QObject *parent) : QObject(parent), m_host(host)
{
    const auto budget = [this](sd_bus_message *m, bool array) { return replyBudget(m, array); };
    m_dispatcher = std::make_unique<Dispatcher>(host, budget);
    m_direct = new DirectServer(
        host, [this] { return stopping(); }, this);
    connect(m_direct, &DirectServer::processed, this, &BusServer::afterPump);
    m_control =
        std::make_unique<ControlAdapter>(host, budget, [this] { return m_direct->address(); });
}

BusServer::~BusServer()
{
    // The connections first: sd-bus reads the vtables when it lets go of them.
    delete m_main;
    m_main = nullptr;
    delete m_direct;
    m_direct = nullptr;
}

QString BusServer::directAddress() const
{
    return m_direct->address();
}

int BusServer::registerObjects(sd_bus *bus)
{
    int r = m_control->registerObject(bus);
    if (r >= 0 && m_directOffered)
        r = m_direct->registerDeclaration(bus);
    return r < 0 ? r : m_dispatcher->registerObjects(bus);
}

QString BusServer::start()
{
    if (m_directOffered) {
        if (const QString why = m_direct->open(); !why.isEmpty())
            fprintf(stderr, "tralvex-sim: no direct connection offered: %s\n", qPrintable(why));
    }
    m_reconnect = new QTimer(this);
    m_reconnect->setSingleShot(true);
    connect(m_reconnect, &QTimer::timeout, this, &BusServer::tryReconnect);
    return connectMain();
}

QString BusServer::connectMain()
{
    sd_bus *bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0)
        return QStringLiteral("cannot connect to the session bus: %1")
            .arg(host::dbus::errnoText(r));
    // Objects first, the name last: an activated call must never meet a name without objects.
    r = registerObjects(bus);
    if (r < 0) {
        sd_bus_flush_close_unref(bus);
        return QStringLiteral("cannot register the objects: %1").arg(host::dbus::errnoText(r));
    }
    r = sd_bus_request_name(bus, BusName, 0);
    if (r < 0) {
        sd_bus_flush_close_unref(bus);
        if (r == -EEXIST)
            return QStringLiteral("another host already owns the name %1")
                .arg(QLatin1String(BusName));
        return QStringLiteral("cannot take the name %1: %2")
            .arg(QLatin1String(BusName), host::dbus::errnoText(r));
    }
    m_main = new BusConnection(bus, [this] { return stopping(); });
    connect(m_main, &BusConnection::processed, this, &BusServer::afterPump);
    connect(m_main, &BusConnection::closed, this, &BusServer::onMainLost);
    m_main->pump();
    return {};
}

void BusServer::onMainLost()
{
    if (m_main) {
        m_main->deleteLater();
        m_main = nullptr;
    }
    if (m_finished)
        return;
    log(QStringLiteral("lost the session bus connection"));
    const QString why = connectMain();
    if (why.isEmpty()) {
        log(QStringLiteral("back on the session bus as %1").arg(QLatin1String(BusName)));
        return;
    }
    if (!m_host.hasUnsavedChanges()) {
        log(QStringLiteral("%1; no document holds unsaved changes, so the host ends").arg(why));
        finish(1);
        return;
    }
    log(QStringLiteral("%1; the host keeps its documents with their unsaved changes, serves its "
                       "direct connections%2 and tries to reconnect")
            .arg(why, m_direct->address().isEmpty()
                          ? QString()
                          : QStringLiteral(" (%1)").arg(m_direct->address())));
    m_reconnectDelayMs = ReconnectFirstMs;
    m_reconnect->start(m_reconnectDelayMs);
}

void BusServer::tryReconnect()
{
    if (m_finished || m_main)
        return;
    const QString why = connectMain();
    if (why.isEmpty()) {
        log(QStringLiteral("back on the session bus as %1").arg(QLatin1String(BusName)));
        return;
    }
    m_reconnectDelayMs = std::min(m_reconnectDelayMs * 2, ReconnectMaxMs);
    m_reconnect->start(m_reconnectDelayMs);
}

std::size_t BusServer::replyBudget(sd_bus_message *m, bool array) const
{
    const bool onBus = m_main && sd_bus_message_get_bus(m) == m_main->bus();
    const std::size_t message = (onBus ? BusMessageLimit : PeerMessageLimit) - HeaderAllowance;
    return array ? std::min(message, ArrayLimit) : message;
}

bool BusServer::stopping() const
{
    return m_finished || m_control->quitRequested() || m_host.exitRequested();
}

void BusServer::afterPump()
{
    if (m_control->quitRequested() || m_host.exitRequested())
        finish(0);
}

void BusServer::finish(int exitCode)
{
    if (m_finished)
        return;
    m_finished = true;
    // The answer to ExitApp or Quit must reach its caller before the host goes.
    if (m_reconnect)
        m_reconnect->stop();
    if (m_main)
        m_main->flush();
    m_direct->flush();
    const auto end = [this, exitCode] {
        m_direct->close();
        if (exitCode == 0 && m_host.onExit)
            m_host.onExit();
        emit finished(exitCode);
    };
    if (exitCode != 0)
        return end();
    // A caller that sent more calls behind ExitApp or Quit may still be writing them: the
    // connections stay open a moment, unread, so its writes do not fail before it has read the
    // answers it was already sent.
    QTimer::singleShot(ExitGraceMs, this, end);
}

} // namespace sim
