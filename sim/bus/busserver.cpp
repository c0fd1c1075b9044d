// The stand-in host's D-Bus layer: vtables built from the member table, one generic handler.
#include "busserver.h"

#include "busconnection.h"

#include "controlmembers.h"
#include "dbusvalue.h"
#include "framepeer.h"
#include "frames.h"
#include "members.h"
#include "render.h"
#include "signature.h"
#include "simhost.h"
#include "stalesockets.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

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
// A direct peer that has not authenticated by then is dropped.
constexpr int PeerAuthTimeoutMs = 5000;
// Out of file descriptors, new direct connections wait this long before the next accept.
constexpr int AcceptPauseMs = 250;
constexpr int ReconnectFirstMs = 500;
constexpr int ReconnectMaxMs = 30000;

void log(const QString &text)
{
    std::fprintf(stderr, "tralvex-sim: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

std::size_t utf8Size(const QString &text)
{
    std::size_t n = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        n += u < 0x80                    ? 1
             : u < 0x800                 ? 2
             : QChar::isHighSurrogate(u) ? 4
             : QChar::isLowSurrogate(u)  ? 0
                                         : 3;
    }
    return n;
}

// An upper bound of the body bytes a value of that type takes: length, text, NUL, padding.
std::size_t wireSize(std::string_view type, const host::Value &value)
{
    if (const auto *text = std::get_if<QString>(&value))
        return 8 + utf8Size(*text);
    if (const auto *handle = std::get_if<host::Handle>(&value))
        return 8 + std::size_t(std::max<qsizetype>(handle->path().size(), 1));
    if (const auto *handles = std::get_if<host::HandleList>(&value)) {
        std::size_t n = 8;
        for (const host::Handle &h : *handles)
            n += 8 + std::size_t(std::max<qsizetype>(h.path().size(), 1));
        return n;
    }
    if (const auto *numbers = std::get_if<host::DoubleList>(&value))
        return 16 + 8 * std::size_t(numbers->size());
    (void)type;
    return 16;
}

int tooLarge(sd_bus_error *error, const QString &what, std::size_t size, std::size_t budget)
{
    const QByteArray text =
        QStringLiteral("Tralvex cannot send its answer to %1: the answer is too large for the bus "
                       "(%2 bytes; at most %3)")
            .arg(what)
            .arg(size)
            .arg(budget)
            .toUtf8();
    return sd_bus_error_set(error, control::TooLargeError, text.constData());
}

// The names sd-bus expects: each followed by a NUL, inputs then outputs.
std::string packedNames(std::string_view blankSeparated, std::size_t count, const char *fallback)
{
    std::string out;
    std::size_t given = 0;
    std::size_t i = 0;
    while (i < blankSeparated.size() && given < count) {
        std::size_t end = blankSeparated.find(' ', i);
        if (end == std::string_view::npos)
            end = blankSeparated.size();
        out.append(blankSeparated.substr(i, end - i));
        out.push_back('\0');
        ++given;
        i = end + 1;
    }
    for (; given < count; ++given) {
        out.append(fallback);
        out.append(std::to_string(given));
        out.push_back('\0');
    }
    return out;
}

// Built with sd-bus's own vtable macros, so the layout is the library's, whatever its version.
sd_bus_vtable vtableStart()
{
    return SD_BUS_VTABLE_START(0);
}

sd_bus_vtable vtableEnd()
{
    return SD_BUS_VTABLE_END;
}

sd_bus_vtable vtableMethod(const char *member, const char *in, const char *out, const char *names,
                           sd_bus_message_handler_t handler)
{
    // The names are one packed run, inputs then outputs; the macro's second run stays empty.
    return SD_BUS_METHOD_WITH_NAMES(member, in, names, out, , handler, SD_BUS_VTABLE_UNPRIVILEGED);
}

// Read only when asked: GetAll from a browsing client must not run host members.
sd_bus_vtable vtableProperty(const char *member, const char *signature, sd_bus_property_get_t get,
                             sd_bus_property_set_t set)
{
    if (set)
        return SD_BUS_WRITABLE_PROPERTY(member, signature, get, set, 0,
                                        SD_BUS_VTABLE_PROPERTY_EXPLICIT |
                                            SD_BUS_VTABLE_UNPRIVILEGED);
    return SD_BUS_PROPERTY(member, signature, get, 0, SD_BUS_VTABLE_PROPERTY_EXPLICIT);
}

std::size_t countTypes(std::string_view signature)
{
    return std::size_t(host::splitSignature(signature).size());
}

int setError(sd_bus_error *error, host::HostErrorCode code, const QString &sentence)
{
    const std::string name = host::dbus::errorNameOf(code);
    const QByteArray text = sentence.toUtf8();
    return sd_bus_error_set(error, name.c_str(), text.constData());
}

// The D-Bus address form of a path: bytes outside the safe set are %-escaped.
QString addressEscaped(const QByteArray &path)
{
    static const char *hex = "0123456789abcdef";
    QString out;
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            std::strchr("-_/.\\*", c)) {
            out += QLatin1Char(char(c));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 15]);
        }
    }
    return out;
}
} // namespace

BusServer::BusServer(SimHost &host, QObject *parent) : QObject(parent), m_host(host)
{
    buildVtables();
}

BusServer::~BusServer()
{
    closeDirectSocket();
    for (BusConnection *c : m_peers)
        delete c;
    m_peers.clear();
    for (FramePeer *p : m_framePeers)
        delete p;
    m_framePeers.clear();
    delete m_main;
}

void BusServer::buildVtables()
{
    auto keep = [this](std::string s) -> const char * {
        m_strings.push_back(std::move(s));
        return m_strings.back().c_str();
    };

    for (std::size_t k = 0; k < host::ObjectKindCount; ++k) {
        const auto kind = host::ObjectKind(k);
        Vtable t;
        t.fallback = kind != host::ObjectKind::Application;
        t.prefix = "/" + std::string(host::kindName(kind));
        t.interface = host::dbus::interfaceOf(host::kindName(kind));
        t.entries.push_back(vtableStart());
        for (const host::MemberInfo &m : host::allMembers()) {
            if (m.kind != kind)
                continue;
            const char *name = keep(std::string(m.name));
            const char *out = keep(std::string(m.out));
            if (m.isProperty) {
                t.entries.push_back(vtableProperty(name, out, &BusServer::onGet,
                                                   m.writable ? &BusServer::onSet : nullptr));
                continue;
            }
            std::string names = packedNames(m.argNames, countTypes(m.in), "arg");
            names += packedNames("result", countTypes(m.out), "result");
            t.entries.push_back(vtableMethod(name, keep(std::string(m.in)), out,
                                             keep(std::move(names)), &BusServer::onMethod));
        }
        t.entries.push_back(vtableEnd());
        m_vtables.push_back(std::move(t));
    }

    Vtable t;
    t.prefix = control::Path;
    t.interface = control::Interface;
    t.entries.push_back(vtableStart());
    for (const control::ControlInfo &c : control::Controls) {
        std::string names = packedNames(c.inNames, countTypes(c.in), "arg");
        names += packedNames(c.outNames, countTypes(c.out), "result");
        t.entries.push_back(
            vtableMethod(c.name, c.in, c.out, keep(std::move(names)), &BusServer::onControl));
    }
    t.entries.push_back(vtableEnd());
    m_vtables.push_back(std::move(t));

    Vtable batch;
    batch.prefix = host::dbus::BatchPath;
    batch.interface = host::dbus::BatchInterface;
    batch.batch = true;
    batch.entries.push_back(vtableStart());
    batch.entries.push_back(SD_BUS_PROPERTY(host::dbus::BatchVersionProperty, "u",
                                            &BusServer::onBatchVersion, 0,
                                            SD_BUS_VTABLE_PROPERTY_CONST));
    batch.entries.push_back(SD_BUS_PROPERTY(host::frames::FramesProperty, "u",
                                            &BusServer::onFramesVersion, 0,
                                            SD_BUS_VTABLE_PROPERTY_CONST));
    batch.entries.push_back(vtableMethod(
        host::dbus::BatchMethod, host::dbus::BatchCallsSignature, host::dbus::BatchResultsSignature,
        keep(packedNames("calls", 1, "arg") + packedNames("results", 1, "result")),
        &BusServer::onBatch));
    batch.entries.push_back(
        vtableMethod(host::frames::FramesMethod, "ay", "ay",
                     keep(packedNames("request", 1, "arg") + packedNames("reply", 1, "result")),
                     &BusServer::onFrames));
    batch.entries.push_back(vtableEnd());
    m_vtables.push_back(std::move(batch));
}

int BusServer::registerObjects(sd_bus *bus)
{
    for (const Vtable &t : m_vtables) {
        if (t.batch && !m_batchOffered)
            continue;
        int r = t.fallback ? sd_bus_add_fallback_vtable(bus, nullptr, t.prefix.c_str(),
                                                        t.interface.c_str(), t.entries.data(),
                                                        &BusServer::onFind, this)
                           : sd_bus_add_object_vtable(bus, nullptr, t.prefix.c_str(),
                                                      t.interface.c_str(), t.entries.data(), this);
        if (r < 0)
            return r;
    }
    // Calls the vtables never see, refused by sd-bus itself, still go into the journal.
    return sd_bus_add_filter(bus, nullptr, &BusServer::onFilter, this);
}

QString BusServer::start()
{
    if (const QString why = openDirectSocket(); !why.isEmpty())
        fprintf(stderr, "tralvex-sim: no direct connection offered: %s\n", qPrintable(why));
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
    m_main = adopt(bus, true);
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
            .arg(why, m_directAddress.isEmpty() ? QString()
                                                : QStringLiteral(" (%1)").arg(m_directAddress)));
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

BusConnection *BusServer::adopt(sd_bus *bus, bool isMain)
{
    auto *c = new BusConnection(
        bus, [this] { return m_finished || m_quitRequested || m_host.exitRequested(); });
    connect(c, &BusConnection::processed, this, &BusServer::afterPump);
    if (isMain) {
        connect(c, &BusConnection::closed, this, &BusServer::onMainLost);
    } else {
        connect(c, &BusConnection::closed, this, [this, c] {
            std::erase(m_peers, c);
            c->deleteLater();
        });
    }
    return c;
}

void BusServer::afterPump()
{
    if (m_quitRequested || m_host.exitRequested())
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
    for (BusConnection *c : m_peers)
        c->flush();
    for (FramePeer *p : m_framePeers)
        p->flush(1000);
    const auto end = [this, exitCode] {
        closeDirectSocket();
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

QString BusServer::openDirectSocket()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return QStringLiteral("XDG_RUNTIME_DIR is not set");
    const QByteArray dir = runtime + "/tralvex-sim";
    if (mkdir(dir.constData(), 0700) < 0 && errno != EEXIST)
        return QStringLiteral("cannot create %1: %2")
            .arg(QString::fromLocal8Bit(dir), host::dbus::errnoText(errno));
    // Only a folder of our own that nobody else may enter keeps the socket ours.
    struct stat st
    {
    };
    if (lstat(dir.constData(), &st) < 0)
        return QStringLiteral("cannot read %1").arg(QString::fromLocal8Bit(dir));
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(QString::fromLocal8Bit(dir));
    if (st.st_uid != getuid())
        return QStringLiteral("%1 belongs to another user").arg(QString::fromLocal8Bit(dir));
    if (st.st_mode & 077)
        return QStringLiteral("%1 is open to other users").arg(QString::fromLocal8Bit(dir));
    // Hosts killed before they could clean up would otherwise fill the folder over time.
    removeStaleSockets(dir);

    const QByteArray path = dir + "/automation-" + QByteArray::number(qint64(getpid())) + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof addr.sun_path)
        return QStringLiteral("the socket path %1 is too long").arg(QString::fromLocal8Bit(path));
    std::memcpy(addr.sun_path, path.constData(), std::size_t(path.size()));

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return host::dbus::errnoText(errno);
    unlink(path.constData()); // left by an earlier process of the same id
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || listen(fd, 64) < 0) {
        const int e = errno;
        close(fd);
        return QStringLiteral("cannot listen on %1: %2")
            .arg(QString::fromLocal8Bit(path), host::dbus::errnoText(e));
    }
    m_listenFd = fd;
    m_socketPath = QString::fromLocal8Bit(path);
    m_directAddress = QStringLiteral("unix:path=") + addressEscaped(path);
    m_listen = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_listen, &QSocketNotifier::activated, this, &BusServer::acceptPeers);
    return {};
}

void BusServer::closeDirectSocket()
{
    delete m_listen;
    m_listen = nullptr;
    if (m_listenFd >= 0) {
        close(m_listenFd);
        m_listenFd = -1;
        unlink(QFile::encodeName(m_socketPath).constData());
    }
    m_directAddress.clear();
}

void BusServer::acceptPeers()
{
    for (;;) {
        if (m_listenFd < 0)
            return;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int e = errno;
            if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
                // The connection stays queued and the socket readable: wait rather than spin.
                if (!m_acceptPaused)
                    log(QStringLiteral("cannot accept a direct connection (%1); trying again "
                                       "every %2 ms")
                            .arg(host::dbus::errnoText(e))
                            .arg(AcceptPauseMs));
                m_acceptPaused = true;
                m_listen->setEnabled(false);
                QTimer::singleShot(AcceptPauseMs, this, [this] {
                    if (m_listen)
                        m_listen->setEnabled(true);
                    acceptPeers();
                });
            }
            return; // EAGAIN: all taken; anything else: try again on the next wake-up
        }
        m_acceptPaused = false;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0 || cred.uid != getuid()) {
            close(fd);
            continue;
        }
        tellProtocol(fd);
    }
}

void BusServer::tellProtocol(int fd)
{
    auto *first = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    auto *timer = new QTimer(first);
    timer->setSingleShot(true);
    const auto drop = [first, fd] {
        first->setEnabled(false);
        first->deleteLater();
        close(fd);
    };
    connect(first, &QSocketNotifier::activated, this, [this, first, fd, drop] {
        char byte = 0;
        const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n == 1 && byte == '\0') {
            first->setEnabled(false);
            first->deleteLater();
            startDBusPeer(fd);
        } else if (n == 1 && byte == host::frames::Greeting.front() && m_batchOffered) {
            first->setEnabled(false);
            first->deleteLater();
            startFramePeer(fd);
        } else {
            drop();
        }
    });
    // A client that never says anything would hold a descriptor for ever.
    connect(timer, &QTimer::timeout, this, [drop] {
        log(QStringLiteral("closing a direct connection that said nothing in %1 ms")
                .arg(PeerAuthTimeoutMs));
        drop();
    });
    timer->start(PeerAuthTimeoutMs);
}

void BusServer::startFramePeer(int fd)
{
    auto *p = new FramePeer(
        fd,
        [this](host::frames::Reader &request, host::frames::Writer &reply) {
            return answerFrame(request, reply, host::frames::MaxPayload - HeaderAllowance);
        },
        [this] { return m_finished || m_quitRequested || m_host.exitRequested(); },
        PeerAuthTimeoutMs);
    m_framePeers.push_back(p);
    connect(p, &FramePeer::processed, this, &BusServer::afterPump);
    connect(p, &FramePeer::closed, this, [this, p] {
        std::erase(m_framePeers, p);
        p->deleteLater();
    });
}

void BusServer::startDBusPeer(int fd)
{
    sd_bus *bus = nullptr;
    sd_id128_t id{};
    int r = sd_bus_new(&bus);
    if (r < 0) {
        close(fd);
        return;
    }
    r = sd_bus_set_fd(bus, fd, fd);
    if (r < 0) {
        close(fd);
        sd_bus_unref(bus);
        return;
    }
    if (r >= 0)
        r = sd_id128_randomize(&id);
    if (r >= 0)
        r = sd_bus_set_server(bus, 1, id);
    if (r >= 0)
        r = sd_bus_set_anonymous(bus, 0);
    if (r >= 0)
        r = registerObjects(bus);
    if (r >= 0)
        r = sd_bus_start(bus);
    if (r < 0) {
        sd_bus_flush_close_unref(bus);
        return;
    }
    BusConnection *c = adopt(bus, false);
    m_peers.push_back(c);
    // A peer that never completes its authentication would hold a descriptor for ever.
    QTimer::singleShot(PeerAuthTimeoutMs, c, [this, c] {
        if (sd_bus_is_ready(c->bus()) > 0)
            return;
        log(QStringLiteral("closing a direct connection that did not authenticate in %1 ms")
                .arg(PeerAuthTimeoutMs));
        std::erase(m_peers, c);
        c->abandon();
        c->deleteLater();
    });
    c->pump();
}

// --- the handlers

int BusServer::onFilter(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    auto *self = static_cast<BusServer *>(userdata);
    if (sd_bus_message_is_method_call(m, nullptr, nullptr) <= 0)
        return 0;
    const char *interface = sd_bus_message_get_interface(m);
    const char *path = sd_bus_message_get_path(m);
    const char *member = sd_bus_message_get_member(m);
    if (!interface || !path || !member)
        return 0;
    const std::string_view in(interface);
    if (!in.starts_with("Tralvex.") || in == control::Interface || in == host::dbus::BatchInterface)
        return 0; // control calls are no automation calls; a batch journals its own calls
    // The test sd-bus makes before a vtable handler runs: object, interface, member, signature.
    const std::optional<host::ObjectKind> kind = host::kindOfPath(path);
    const host::MemberInfo *info = kind ? host::findMember(*kind, member) : nullptr;
    const char *signature = sd_bus_message_get_signature(m, 1);
    const std::string_view sig = signature ? signature : "";
    if (kind && info && !info->isProperty && sig == info->in &&
        in == host::dbus::interfaceOf(host::kindName(*kind)) && self->m_host.hasObject(path))
        return 0; // served: onMethod journals it
    QList<host::Value> args;
    QString unread;
    if (!sig.empty() && host::dbus::readValues(m, sig, args) < 0) {
        args.clear();
        unread = QString::fromUtf8(signature);
    }
    sd_bus_message_rewind(m, 1);
    self->m_host.recordRefused(QByteArray(path), member, args, unread);
    return 0;
}

int BusServer::onFind(sd_bus *, const char *path, const char *, void *userdata, void **found,
                      sd_bus_error *)
{
    auto *self = static_cast<BusServer *>(userdata);
    if (!self->m_host.hasObject(path))
        return 0;
    *found = self;
    return 1;
}

int BusServer::onMethod(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    auto *self = static_cast<BusServer *>(userdata);
    const char *path = sd_bus_message_get_path(m);
    const char *member = sd_bus_message_get_member(m);
    if (!path || !member)
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "No object or member given");
    const std::optional<host::ObjectKind> kind = host::kindOfPath(path);
    const host::MemberInfo *memberInfo = kind ? host::findMember(*kind, member) : nullptr;
    if (!memberInfo || memberInfo->isProperty)
        return setError(error, host::HostErrorCode::UnknownMember,
                        QStringLiteral("Tralvex does not offer \"%1\" on this object.")
                            .arg(QString::fromUtf8(member)));

    host::Call call{host::Handle(QByteArray(path)), memberInfo->id, {}, host::CallKind::Method};
    if (host::dbus::readValues(m, memberInfo->in, call.args) < 0)
        return setError(
            error, host::HostErrorCode::BadArguments,
            QStringLiteral("Tralvex refused the arguments of \"%1\".").arg(call.memberName()));

    const host::HostResult<host::Value> result = self->m_host.invoke(call);
    if (!result)
        return setError(error, result.error().code, result.error().sentence);

    // Measured before it is built: a reply the bus would refuse gets the sender thrown off.
    if (!memberInfo->out.empty()) {
        const std::size_t size = wireSize(memberInfo->out, result.value());
        const std::size_t budget = self->replyBudget(m, memberInfo->out.starts_with('a'));
        if (size > budget)
            return tooLarge(error, QStringLiteral("\"%1\"").arg(call.memberName()), size, budget);
    }
    sd_bus_message *reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0 && !memberInfo->out.empty())
        r = host::dbus::appendValue(reply, memberInfo->out, result.value());
    if (r < 0) {
        sd_bus_message_unref(reply);
        return setError(
            error, host::HostErrorCode::Failed,
            QStringLiteral("Tralvex could not send its answer to \"%1\".").arg(call.memberName()));
    }
    r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

// The property's member and the call that reads or writes it; false for no such property.
static bool propertyCall(const char *path, const char *property, host::CallKind kind,
                         const host::MemberInfo *&memberInfo, host::Call &call)
{
    const std::optional<host::ObjectKind> objectKind = host::kindOfPath(path);
    memberInfo = objectKind ? host::findMember(*objectKind, property) : nullptr;
    if (!memberInfo)
        return false;
    call = host::Call{host::Handle(QByteArray(path)), memberInfo->id, {}, kind};
    return true;
}

int BusServer::onGet(sd_bus *, const char *path, const char *, const char *property,
                     sd_bus_message *reply, void *userdata, sd_bus_error *error)
{
    auto *self = static_cast<BusServer *>(userdata);
    const host::MemberInfo *memberInfo = nullptr;
    host::Call call{{}, host::Member::ApplicationActiveDoc, {}, host::CallKind::PropertyGet};
    if (!propertyCall(path, property, host::CallKind::PropertyGet, memberInfo, call))
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "No such property");
    const host::HostResult<host::Value> result = self->m_host.invoke(call);
    if (!result)
        return setError(error, result.error().code, result.error().sentence);
    const std::size_t size = wireSize(memberInfo->out, result.value());
    const std::size_t budget = self->replyBudget(reply, memberInfo->out.starts_with('a'));
    if (size > budget)
        return tooLarge(error, QStringLiteral("\"%1\"").arg(call.memberName()), size, budget);
    if (host::dbus::appendValue(reply, memberInfo->out, result.value()) < 0)
        return setError(
            error, host::HostErrorCode::Failed,
            QStringLiteral("Tralvex could not send its answer to \"%1\".").arg(call.memberName()));
    return 1;
}

int BusServer::onSet(sd_bus *, const char *path, const char *, const char *property,
                     sd_bus_message *value, void *userdata, sd_bus_error *error)
{
    auto *self = static_cast<BusServer *>(userdata);
    const host::MemberInfo *memberInfo = nullptr;
    host::Call call{{}, host::Member::ApplicationActiveDoc, {}, host::CallKind::PropertyGet};
    if (!propertyCall(path, property, host::CallKind::PropertySet, memberInfo, call))
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "No such property");
    host::Value v;
    if (host::dbus::readValue(value, memberInfo->out, v) < 0)
        return setError(
            error, host::HostErrorCode::BadArguments,
            QStringLiteral("Tralvex refused the value of \"%1\".").arg(call.memberName()));
    call.args.append(std::move(v));
    const host::HostResult<host::Value> result = self->m_host.invoke(call);
    if (!result)
        return setError(error, result.error().code, result.error().sentence);
    return 1;
}

int BusServer::onControl(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    auto *self = static_cast<BusServer *>(userdata);
    const control::ControlInfo *c = control::findControl(sd_bus_message_get_member(m));
    if (!c)
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD, "No such control member");

    // The arguments, by the member's signature: texts and numbers in order.
    ControlArgs args;
    for (const char *t = c->in; *t; ++t) {
        int r = 0;
        if (*t == 's') {
            const char *s = nullptr;
            r = sd_bus_message_read_basic(m, 's', &s);
            if (r > 0)
                args.texts << QString::fromUtf8(s);
        } else if (*t == 't') {
            std::uint64_t n = 0;
            r = sd_bus_message_read_basic(m, 't', &n);
            args.integers.push_back(n);
        } else if (*t == 'u') {
            std::uint32_t n = 0;
            r = sd_bus_message_read_basic(m, 'u', &n);
            args.integers.push_back(n);
        } else {
            double d = 0;
            r = sd_bus_message_read_basic(m, 'd', &d);
            args.numbers.push_back(d);
        }
        if (r <= 0)
            return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "%s takes (%s)", c->name,
                                     c->in);
    }
    return self->answerControl(m, c->id, args);
}

// --- calls that travel together

namespace {
// One call of a batch, refused as the bus refuses a lone call before it reaches the host, or run by
// the host. A refused method call is journaled as the bus layer journals a lone one it refuses.
host::HostResult<host::Value> runBatched(SimHost &host, const host::dbus::BatchCall &in,
                                         const host::MemberInfo *&memberInfo)
{
    using host::HostErrorCode;
    memberInfo = nullptr;
    // Named only in refusals: the common path of a scan spends nothing on them.
    const auto object = [&] { return host::Handle(in.path).displayName(); };
    const auto name = [&] { return QString::fromStdString(in.member); };
    const std::string_view path(in.path.constData(), std::size_t(in.path.size()));
    const bool exists = host.hasObject(path);
    const std::optional<host::ObjectKind> kind = host::kindOfPath(path);
    const host::MemberInfo *m = kind ? host::findMember(*kind, in.member) : nullptr;
    const bool known = m && in.kind <= std::uint8_t(host::CallKind::PropertySet);
    // The types as they came: a 16-bit integer where a 32-bit one is due is refused, as the
    // bus's own signature check refuses it.
    bool typesMatch = false;
    if (known) {
        const auto callKind = host::CallKind(in.kind);
        const std::string_view expected = callKind == host::CallKind::PropertySet ? m->out
                                          : callKind == host::CallKind::Method    ? m->in
                                                                               : std::string_view();
        const auto types = host::splitSignature(expected);
        typesMatch = types.size() == in.types.size();
        for (qsizetype i = 0; typesMatch && i < types.size(); ++i)
            typesMatch = types[i] == in.types[i];
    }
    if (in.kind == std::uint8_t(host::CallKind::Method) &&
        (!exists || !known || m->isProperty || !typesMatch))
        host.recordRefused(in.path, in.member, in.args);
    if (!exists)
        return host::HostError::make(
            HostErrorCode::StaleObject, object(), name(),
            QStringLiteral("no object at %1").arg(QString::fromUtf8(in.path)));
    if (!known)
        return host::HostError::make(HostErrorCode::UnknownMember, object(), name(),
                                     QStringLiteral("no member \"%1\"").arg(name()));
    const host::Call call{host::Handle(in.path), m->id, in.args, host::CallKind(in.kind)};
    if (auto refused = host::checkCall(call, kind))
        return *refused;
    if (!typesMatch)
        return host::HostError::badArguments(call, QStringLiteral("arguments of other types"));
    memberInfo = m;
    return host.invoke(call);
}

// Runs one call sent together with others and hands its answer on: result(type, value), which
// returns -EINVAL for a value its type does not take, or error(name, message).
template <typename Result, typename Error>
int answerBatched(SimHost &host, const host::dbus::BatchCall &in, Result &&result, Error &&error)
{
    using host::HostErrorCode;
    // After ExitApp the host answers nothing more: the rest is lost with it, as pipelined calls
    // behind ExitApp are.
    if (host.exitRequested())
        return error(host::dbus::errorNameOf(HostErrorCode::HostGone),
                     QStringLiteral("Tralvex is shutting down."));
    const host::MemberInfo *memberInfo = nullptr;
    const host::HostResult<host::Value> answer = runBatched(host, in, memberInfo);
    if (!answer)
        return error(host::dbus::errorNameOf(answer.error().code), answer.error().sentence);
    const std::string_view type =
        in.kind == std::uint8_t(host::CallKind::PropertySet) ? std::string_view() : memberInfo->out;
    const int r = result(type, answer.value());
    if (r != -EINVAL)
        return r;
    return error(host::dbus::errorNameOf(HostErrorCode::Failed),
                 QStringLiteral("Tralvex could not send its answer to \"%1\".")
                     .arg(QString::fromStdString(in.member)));
}
} // namespace

int BusServer::onBatch(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    auto *self = static_cast<BusServer *>(userdata);
    sd_bus_message *reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "(ssav)");
    if (r >= 0)
        r = sd_bus_message_enter_container(m, 'a', "(osyav)");
    host::dbus::BatchCall in;
    while (r >= 0) {
        r = host::dbus::readBatchCall(m, in);
        if (r <= 0)
            break;
        r = answerBatched(
            self->m_host, in,
            [reply](std::string_view type, const host::Value &value) {
                return host::dbus::appendBatchResult(reply, type, value);
            },
            [reply](const std::string &name, const QString &message) {
                return host::dbus::appendBatchError(reply, name, message);
            });
    }
    if (r >= 0)
        r = sd_bus_message_exit_container(m);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r < 0) {
        sd_bus_message_unref(reply);
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "Unreadable batch: %s",
                                 std::strerror(-r));
    }
    r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

int BusServer::onBatchVersion(sd_bus *, const char *, const char *, const char *,
                              sd_bus_message *reply, void *, sd_bus_error *)
{
    return sd_bus_message_append(reply, "u", host::dbus::BatchVersion);
}

int BusServer::onFramesVersion(sd_bus *, const char *, const char *, const char *,
                               sd_bus_message *reply, void *, sd_bus_error *)
{
    return sd_bus_message_append(reply, "u", host::frames::FramesVersion);
}

int BusServer::onFrames(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    auto *self = static_cast<BusServer *>(userdata);
    const void *data = nullptr;
    std::size_t size = 0;
    int r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r < 0)
        return r;
    host::frames::Reader request(static_cast<const char *>(data), size);
    host::frames::Writer answer;
    if (!self->answerFrame(request, answer, self->replyBudget(m, true)))
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Unreadable request");
    sd_bus_message *reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0)
        r = sd_bus_message_append_array(reply, 'y', answer.data().constData(),
                                        std::size_t(answer.size()));
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

bool BusServer::answerFrame(host::frames::Reader &request, host::frames::Writer &reply,
                            std::size_t budget)
{
    // The whole request is read before any call runs: one that does not read runs none.
    const std::uint32_t count = request.getU32();
    if (!request.ok() || count > request.bytesLeft() / 13) // each call takes 13 bytes at least
        return false;
    std::vector<host::dbus::BatchCall> calls(count);
    for (std::uint32_t i = 0; i < count; ++i)
        if (!host::frames::readCall(request, calls[i]) ||
            (calls[i].objectFrom && *calls[i].objectFrom >= i))
            return false;
    if (!request.atEnd())
        return false;

    // The handles the calls yield, for the calls that take their object from them.
    std::vector<host::Handle> yielded(count);
    const qsizetype begin = reply.size();
    reply.putU32(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        host::dbus::BatchCall &in = calls[i];
        const qsizetype start = reply.size();
        if (in.objectFrom) {
            // What the client checks before it sends a call, checked here for it: such a call
            // is not journaled, as the client's own refusals never reach the host.
            const host::Handle &object = yielded[*in.objectFrom];
            const std::string_view path(object.path().constData(),
                                        std::size_t(object.path().size()));
            if (object.isEmpty()) {
                host::frames::appendError(reply,
                                          host::dbus::errorNameOf(host::HostErrorCode::StaleObject),
                                          QStringLiteral("called on an empty object"));
                continue;
            }
            if (host::kindOfPath(path) != host::kindFromName(in.objectKind)) {
                host::frames::appendError(
                    reply, host::dbus::errorNameOf(host::HostErrorCode::UnknownMember),
                    QStringLiteral("%1 has no member \"%2\"")
                        .arg(object.displayName(), QString::fromStdString(in.member)));
                continue;
            }
            in.path = object.path();
        }
        answerBatched(
            m_host, in,
            [&](std::string_view type, const host::Value &value) {
                if (!host::frames::appendResult(reply, type, value))
                    return -EINVAL;
                if (const auto *handle = std::get_if<host::Handle>(&value))
                    yielded[i] = *handle;
                return 0;
            },
            [&reply](const std::string &name, const QString &message) {
                host::frames::appendError(reply, name, message);
                return 0;
            });
        // A reply beyond what its way carries would be lost whole: this answer gives way to an
        // error.
        const std::size_t size = std::size_t(reply.size() - begin);
        if (size > budget) {
            reply.truncate(start);
            yielded[i] = host::Handle();
            host::frames::appendError(
                reply, control::TooLargeError,
                QStringLiteral("Tralvex cannot send its answer to \"%1\": the reply would take "
                               "%2 bytes; at most %3")
                    .arg(QString::fromStdString(in.member))
                    .arg(size)
                    .arg(budget));
        }
    }
    return true;
}

int BusServer::answerControl(sd_bus_message *m, control::Control id, const ControlArgs &args)
{
    using control::Control;
    const auto text = [&](int i) -> const QString & { return args.texts[i]; };
    const auto replyText = [this, m](const QString &answer) {
        const QByteArray utf8 = answer.toUtf8();
        if (std::size_t(utf8.size()) + 8 > replyBudget(m, false))
            return sd_bus_reply_method_errorf(
                m, control::TooLargeError,
                "Tralvex cannot send its answer: the answer is too large for the bus");
        return sd_bus_reply_method_return(m, "s", utf8.constData());
    };
    switch (id) {
    case Control::Open:
        return replyText(m_host.open(text(0)));
    case Control::Activate:
        return sd_bus_reply_method_return(m, "b", int(m_host.activate(text(0))));
    case Control::SelectPoint:
        m_host.selectPoint(args.numbers[0], args.numbers[1], args.numbers[2]);
        return sd_bus_reply_method_return(m, "");
    case Control::ClearSelection:
        m_host.clearSelection();
        return sd_bus_reply_method_return(m, "");
    case Control::ListDocuments:
        return replyLines(m, m_host.documents());
    case Control::ListFeatures:
        return replyLines(m, m_host.features(text(0)));
    case Control::ListEntities:
        return replyLines(m, m_host.entities(text(0)));
    case Control::Journal:
    case Control::Messages:
        // Whole only when it fits; a longer one is read in pages.
        return replyPage(m, id, 0, UINT64_MAX);
    case Control::JournalPage:
    case Control::MessagesPage:
        return replyPage(m, id, args.integers[0], args.integers[1]);
    case Control::Save:
        return replyText(m_host.saveByTitle(text(0)));
    case Control::Render: {
        QString why;
        const Document *doc = m_host.documentToShow(text(0), &why);
        return replyText(doc ? renderToFile(*doc, text(1)) : why);
    }
    case Control::Quit:
        m_quitRequested = true;
        return sd_bus_reply_method_return(m, "");
    case Control::DirectAddress:
        return replyText(m_directAddress);
    case Control::Recovered:
        return replyLines(m, m_host.recovered());
    case Control::Discard:
        return replyText(m_host.discard(text(0)));
    }
    return sd_bus_reply_method_return(m, "");
}

int BusServer::replyLines(sd_bus_message *m, const QStringList &lines)
{
    const std::size_t budget = replyBudget(m, true);
    std::size_t size = 8;
    for (const QString &line : lines)
        size += 8 + utf8Size(line);
    if (size > budget)
        return sd_bus_reply_method_errorf(
            m, control::TooLargeError,
            "Tralvex cannot send its answer to %s: the answer is too large for the bus (%zu "
            "bytes; at most %zu)",
            sd_bus_message_get_member(m), size, budget);
    return sendLines(m, lines, nullptr);
}

int BusServer::replyPage(sd_bus_message *m, control::Control id, std::uint64_t offset,
                         std::uint64_t count)
{
    using control::Control;
    const bool whole = id == Control::Journal || id == Control::Messages;
    const bool journal = id == Control::Journal || id == Control::JournalPage;
    // The total and the array's length and padding come out of the budget first.
    const std::size_t budget = replyBudget(m, true) - 24;
    std::uint64_t total = 0;
    const QStringList lines = journal ? m_host.journalPage(offset, count, budget, &total)
                                      : m_host.messagesPage(offset, count, budget, &total);
    if (whole && std::uint64_t(lines.size()) < total)
        return sd_bus_reply_method_errorf(
            m, control::TooLargeError,
            "Tralvex cannot send its answer to %s: the answer is too large for the bus; read it "
            "with %s",
            sd_bus_message_get_member(m), journal ? "JournalPage" : "MessagesPage");
    return sendLines(m, lines, whole ? nullptr : &total);
}

int BusServer::sendLines(sd_bus_message *m, const QStringList &lines, const std::uint64_t *total)
{
    sd_bus_message *reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0 && total)
        r = sd_bus_message_append_basic(reply, 't', total);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "s");
    for (qsizetype i = 0; r >= 0 && i < lines.size(); ++i) {
        const QByteArray utf8 = lines[i].toUtf8();
        r = sd_bus_message_append_basic(reply, 's', utf8.constData());
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

} // namespace sim
