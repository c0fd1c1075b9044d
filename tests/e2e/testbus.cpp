// The private test bus: a dbus-daemon of our own, a host on it, and the calls that ask the host
// about itself.
#include "testbus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace e2e {

namespace {
constexpr const char *HostName = "Tralvex.Application";
constexpr int StepMs = 20;

QString busConfig(const QString &socketDir, const QString &serviceDir)
{
    QString config =
        QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:path=%1/bus</listen>\n"
            "  <auth>EXTERNAL</auth>\n")
            .arg(socketDir.toHtmlEscaped());
    if (!serviceDir.isEmpty())
        config += QStringLiteral("  <servicedir>%1</servicedir>\n").arg(serviceDir.toHtmlEscaped());
    config += QStringLiteral("  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n");
    return config;
}
} // namespace

TestBus::TestBus() = default;

TestBus::~TestBus()
{
    stop();
}

bool TestBus::fail(const QString &why)
{
    m_error = why;
    return false;
}

QString TestBus::driveRoot() const
{
    return m_dir.path() + QStringLiteral("/data/tralvex-sim");
}

bool TestBus::removeRecoveryFiles() const
{
    return QDir(recoveryDir()).removeRecursively();
}

QString TestBus::sample(const QString &name)
{
    QString n = name;
    n.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QStringLiteral("C:\\tralvex\\samples\\") + n;
}

QString TestBus::samplesSourceDir()
{
    return QStringLiteral(TRALVEX_SIM_SAMPLES);
}

QString TestBus::simExecutable()
{
    return QStringLiteral(TRALVEX_SIM_EXE);
}

QString TestBus::minimalHostExecutable()
{
    return QStringLiteral(TRALVEX_MINIMAL_HOST_EXE);
}

QString TestBus::interfacesDir()
{
    return QStringLiteral(TRALVEX_INTERFACES_DIR);
}

QStringList namedByFirstCall(const QStringList &journal)
{
    static const QRegularExpression object(QStringLiteral("^([A-Za-z]+)#([0-9]+)\\."));
    QHash<QString, QHash<QString, int>> numbers; // kind -> the host's number -> ours
    QStringList out;
    out.reserve(journal.size());
    for (const QString &line : journal) {
        const QRegularExpressionMatch m = object.match(line);
        if (!m.hasMatch()) {
            out << line;
            continue;
        }
        QHash<QString, int> &ofKind = numbers[m.captured(1)];
        const int n = ofKind.value(m.captured(2), int(ofKind.size()) + 1);
        ofKind.insert(m.captured(2), n);
        out << m.captured(1) + u'#' + QString::number(n) + line.mid(m.capturedEnd(2));
    }
    return out;
}

bool TestBus::sanitizerReported() const
{
    return m_diagnostics.contains("Sanitizer") || m_diagnostics.contains("runtime error:");
}

bool TestBus::start(Options options)
{
    stop();
    m_error.clear();
    m_diagnostics.clear();
    m_hostKind = options.host;
    if (!m_dir.isValid() || !m_runtime.isValid())
        return fail(QStringLiteral("no temporary folder"));
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(m_dir.path() + QStringLiteral("/data"));

    const QString configPath = m_dir.path() + QStringLiteral("/bus.conf");
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(busConfig(m_dir.path(), !options.activation ? QString()
                                             : options.host == Host::Minimal
                                                 ? QStringLiteral(TRALVEX_MINIMAL_SERVICE_DIR)
                                             : options.desktopActivation
                                                 ? QStringLiteral(TRALVEX_DBUS_DESKTOP_SERVICE_DIR)
                                                 : QStringLiteral(TRALVEX_DBUS_SERVICE_DIR))
                         .toUtf8()) < 0)
        return fail(QStringLiteral("cannot write %1").arg(configPath));
    config.close();

    // Set before the daemon starts: activated hosts inherit the daemon's environment.
    auto set = [this](const char *name, const QByteArray &value) {
        Saved s{name,
                qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt};
        m_saved.append(s);
        qputenv(name, value);
    };
    set("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    set("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/data")));

    if (!launchDaemon())
        return false;
    set("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

bool TestBus::launchDaemon()
{
    // A fixed socket path, so that a daemon started again has the same address.
    QFile::remove(m_dir.path() + QStringLiteral("/bus"));
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + m_dir.path() + QStringLiteral("/bus.conf"),
                     QStringLiteral("--print-address=1"), QStringLiteral("--nofork")});
    if (!m_daemon->waitForStarted(5000))
        return fail(QStringLiteral("dbus-daemon did not start: %1").arg(m_daemon->errorString()));
    QByteArray out;
    QDeadlineTimer deadline(10000);
    while (!out.contains('\n') && !deadline.hasExpired()) {
        m_daemon->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += m_daemon->readAllStandardOutput();
        if (m_daemon->state() != QProcess::Running)
            break;
    }
    if (!out.contains('\n'))
        return fail(QStringLiteral("dbus-daemon gave no address: %1")
                        .arg(QString::fromLocal8Bit(m_daemon->readAllStandardError())));
    m_address = QString::fromUtf8(out.left(out.indexOf('\n')).trimmed());
    // Without the daemon's guid: clients and the host reach a daemon started again there too.
    if (const qsizetype guid = m_address.indexOf(QStringLiteral(",guid=")); guid >= 0)
        m_address.truncate(guid);
    return true;
}

bool TestBus::restartDaemon()
{
    if (!m_daemon)
        return fail(QStringLiteral("the bus is not started"));
    stopDaemon();
    const QString before = m_address;
    if (!launchDaemon())
        return false;
    if (m_address != before)
        return fail(QStringLiteral("the daemon came back at %1, not %2").arg(m_address, before));
    return true;
}

bool TestBus::stopDaemon()
{
    if (!m_daemon)
        return true;
    if (m_control) {
        sd_bus_flush_close_unref(m_control);
        m_control = nullptr;
    }
    m_daemon->terminate();
    if (!m_daemon->waitForFinished(5000)) {
        m_daemon->kill();
        m_daemon->waitForFinished(5000);
    }
    m_diagnostics += m_daemon->readAllStandardError();
    return true;
}

sd_bus *TestBus::control()
{
    if (m_control)
        return m_control;
    if (m_address.isEmpty())
        return nullptr;
    sd_bus *bus = nullptr;
    const QByteArray address = m_address.toUtf8();
    if (sd_bus_new(&bus) < 0)
        return nullptr;
    if (sd_bus_set_address(bus, address.constData()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_set_method_call_timeout(bus, 10'000'000) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    m_control = bus;
    return m_control;
}

void TestBus::stop()
{
    if (m_control) {
        sd_bus_flush_close_unref(m_control);
        m_control = nullptr;
    }
    // A stopped host would never see its SIGTERM.
    if (m_host && m_host->state() != QProcess::NotRunning) {
        ::kill(pid_t(m_host->processId()), SIGCONT);
        m_host->terminate();
        if (!m_host->waitForFinished(5000)) {
            m_host->kill();
            m_host->waitForFinished(5000);
        }
    }
    if (m_daemon && m_daemon->state() != QProcess::NotRunning) {
        // An activated host is the daemon's child: end it first, or it outlives the test.
        if (const qint64 pid = hostPid(); pid > 0) {
            ::kill(pid_t(pid), SIGCONT);
            ::kill(pid_t(pid), SIGTERM);
            waitHostGone(5000);
        }
        if (m_control) {
            sd_bus_flush_close_unref(m_control);
            m_control = nullptr;
        }
        m_daemon->terminate();
        if (!m_daemon->waitForFinished(5000)) {
            m_daemon->kill();
            m_daemon->waitForFinished(5000);
        }
    }
    if (m_host) {
        hostStderr();
        m_diagnostics += m_hostStderr;
    }
    if (m_daemon)
        m_diagnostics += m_daemon->readAllStandardError();
    m_host.reset();
    m_daemon.reset();
    m_address.clear();
    for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
        if (it->value)
            qputenv(it->name.constData(), *it->value);
        else
            qunsetenv(it->name.constData());
    }
    m_saved.clear();
}

bool TestBus::startHost(const QStringList &files, int timeoutMs)
{
    if (m_address.isEmpty())
        return fail(QStringLiteral("the bus is not started"));
    m_host = std::make_unique<QProcess>();
    m_hostStderr.clear();
    m_hostOut.clear();
    // To a file, not a pipe: a host that logs much must never block on a pipe nobody reads.
    m_hostStderrFile = m_dir.path() + QStringLiteral("/host-%1.stderr").arg(++m_hostsStarted);
    m_host->setStandardErrorFile(m_hostStderrFile);
    const bool minimal = m_hostKind == Host::Minimal;
    QStringList args = minimal ? minimalHostOptions : hostOptions;
    args << QStringLiteral("--root") << driveRoot();
    args += files;
    const QString program = minimal ? minimalHostExecutable() : simExecutable();
    const QString name = QFileInfo(program).fileName();
    m_host->start(program, args);
    if (!m_host->waitForStarted(5000))
        return fail(QStringLiteral("%1 did not start: %2").arg(name, m_host->errorString()));
    QByteArray &out = m_hostOut;
    QDeadlineTimer deadline(timeoutMs);
    while (!out.contains("ready.\n") && !deadline.hasExpired() &&
           m_host->state() == QProcess::Running) {
        m_host->waitForReadyRead(int(qMin<qint64>(100, qMax<qint64>(1, deadline.remainingTime()))));
        out += m_host->readAllStandardOutput();
    }
    if (!out.contains("ready.\n"))
        return fail(QStringLiteral("%1 did not get ready: %2").arg(name, hostStderr()));
    out.remove(0, out.indexOf("ready.\n") + 7);
    return true;
}

QString TestBus::hostStderr()
{
    if (m_host) {
        QFile f(m_hostStderrFile);
        if (f.open(QIODevice::ReadOnly))
            m_hostStderr = f.readAll();
    }
    return QString::fromLocal8Bit(m_hostStderr);
}

qint64 TestBus::hostPid()
{
    sd_bus *bus = control();
    if (!bus)
        return 0;
    sd_bus_message *reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::uint32_t pid = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixProcessID", &error, &reply,
                           "s", HostName) >= 0)
        sd_bus_message_read(reply, "u", &pid);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return pid;
}

bool TestBus::waitHostGone(int timeoutMs)
{
    sd_bus *bus = control();
    if (!bus)
        return true;
    QDeadlineTimer deadline(timeoutMs);
    do {
        sd_bus_message *reply = nullptr;
        int owned = 0;
        const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply,
                                         "s", HostName);
        if (r >= 0)
            sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        if (r < 0 || !owned)
            return true;
        QThread::msleep(StepMs);
    } while (!deadline.hasExpired());
    return false;
}

std::optional<TestBus::ControlReply> TestBus::controlCall(control::Control id,
                                                          const QStringList &texts,
                                                          const std::vector<double> &numbers)
{
    sd_bus *bus = control();
    if (!bus)
        return std::nullopt;
    const control::ControlInfo &c = control::info(id);
    sd_bus_message *call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, HostName, control::Path, control::Interface,
                                           c.name);
    qsizetype text = 0;
    std::size_t number = 0;
    for (const char *t = c.in; r >= 0 && *t; ++t) {
        if (*t == 's') {
            const QByteArray utf8 = texts.value(text++).toUtf8();
            r = sd_bus_message_append_basic(call, 's', utf8.constData());
        } else if (*t == 't' || *t == 'u') {
            const double d = number < numbers.size() ? numbers[number] : 0.0;
            ++number;
            const std::uint64_t n = d >= 1.8e19 ? UINT64_MAX : std::uint64_t(d);
            const std::uint32_t n32 = n > UINT32_MAX ? UINT32_MAX : std::uint32_t(n);
            r = *t == 't' ? sd_bus_message_append_basic(call, 't', &n)
                          : sd_bus_message_append_basic(call, 'u', &n32);
        } else {
            const double d = number < numbers.size() ? numbers[number] : 0.0;
            ++number;
            r = sd_bus_message_append_basic(call, 'd', &d);
        }
    }
    sd_bus_message *reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (r >= 0)
        r = sd_bus_call(bus, call, 0, &error, &reply);
    sd_bus_message_unref(call);
    std::optional<ControlReply> out;
    m_errorName.clear();
    if (r >= 0) {
        ControlReply got;
        const char *s = nullptr;
        int yes = 0;
        switch (c.answer) {
        case control::Answer::None:
            break;
        case control::Answer::ErrorText:
        case control::Answer::Text:
            if (sd_bus_message_read_basic(reply, 's', &s) > 0)
                got.text = QString::fromUtf8(s);
            break;
        case control::Answer::Success:
            if (sd_bus_message_read_basic(reply, 'b', &yes) > 0)
                got.yes = yes != 0;
            break;
        case control::Answer::Pages:
        case control::Answer::Lines:
            if (c.answer == control::Answer::Pages)
                sd_bus_message_read_basic(reply, 't', &got.total);
            if (sd_bus_message_enter_container(reply, 'a', "s") > 0) {
                while (sd_bus_message_read_basic(reply, 's', &s) > 0)
                    got.lines << QString::fromUtf8(s);
                sd_bus_message_exit_container(reply);
            }
            break;
        }
        out = std::move(got);
    } else {
        m_error = QString::fromUtf8(error.message ? error.message : "control call failed");
        m_errorName = QString::fromUtf8(error.name ? error.name : "");
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return out;
}

QStringList TestBus::lines(control::Control id, const QString &title)
{
    if (m_hostKind == Host::Minimal) {
        const char *verb = id == control::Control::ListDocuments  ? "documents"
                           : id == control::Control::ListFeatures ? "features "
                                                                  : "entities ";
        return minimalCommand(QLatin1String(verb) + title).value_or(QStringList{});
    }
    const auto r = controlCall(id, {title});
    return r ? r->lines : QStringList{};
}

QStringList TestBus::pages(control::Control id)
{
    QStringList out;
    for (;;) {
        const auto r = controlCall(id, {}, {double(out.size()), double(control::PageLines)});
        if (!r)
            return out;
        out += r->lines;
        if (r->lines.isEmpty() || std::uint64_t(out.size()) >= r->total)
            return out;
    }
}

QString TestBus::minimalJournalFile() const
{
    return m_runtime.path() + QStringLiteral("/tralvex-minimal-host.journal");
}

std::optional<QStringList> TestBus::minimalCommand(const QString &line)
{
    if (!m_host || m_host->state() != QProcess::Running) {
        m_error = QStringLiteral("no minimal host started by the test runs");
        return std::nullopt;
    }
    m_host->write(line.toUtf8() + '\n');
    m_host->waitForBytesWritten(5000);
    QDeadlineTimer deadline(10000);
    // Line by line up to the line "." that ends the answer.
    QStringList lines;
    for (;;) {
        if (const qsizetype nl = m_hostOut.indexOf('\n'); nl >= 0) {
            const QByteArray l = m_hostOut.left(nl);
            m_hostOut.remove(0, nl + 1);
            if (l == ".")
                return lines;
            lines << (l == ".." ? QStringLiteral(".") : QString::fromUtf8(l));
            continue;
        }
        if (deadline.hasExpired() || m_host->state() != QProcess::Running) {
            m_error = QStringLiteral("the minimal host did not answer \"%1\"").arg(line);
            return std::nullopt;
        }
        m_host->waitForReadyRead(int(qMin<qint64>(100, qMax<qint64>(1, deadline.remainingTime()))));
        m_hostOut += m_host->readAllStandardOutput();
    }
}

QStringList TestBus::journal()
{
    if (m_hostKind == Host::Minimal) {
        // The file, so that the journal of an activated host is read as well.
        QFile f(minimalJournalFile());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    return pages(control::Control::JournalPage);
}

QStringList TestBus::messages()
{
    if (m_hostKind == Host::Minimal)
        return minimalCommand(QStringLiteral("messages")).value_or(QStringList{});
    return pages(control::Control::MessagesPage);
}

std::optional<QStringList> TestBus::wholeLines(control::Control id)
{
    const auto r = controlCall(id);
    if (!r)
        return std::nullopt;
    return r->lines;
}

QStringList TestBus::documents()
{
    return lines(control::Control::ListDocuments);
}

QStringList TestBus::features(const QString &title)
{
    return lines(control::Control::ListFeatures, title);
}

QStringList TestBus::entities(const QString &title)
{
    return lines(control::Control::ListEntities, title);
}

QString TestBus::open(const QString &path)
{
    if (m_hostKind == Host::Minimal) {
        const auto r = minimalCommand(QStringLiteral("open ") + path);
        return !r ? m_error : r->value(0) == QLatin1String("ok") ? QString() : r->value(0);
    }
    const auto r = controlCall(control::Control::Open, {path});
    return r ? r->text : m_error;
}

QString TestBus::save(const QString &title)
{
    const auto r = controlCall(control::Control::Save, {title});
    return r ? r->text : m_error;
}

QString TestBus::render(const QString &title, const QString &file)
{
    const auto r = controlCall(control::Control::Render, {title, file});
    return r ? r->text : m_error;
}

QString TestBus::directAddress()
{
    const auto r = controlCall(control::Control::DirectAddress);
    return r ? r->text : QString();
}

bool TestBus::activate(const QString &title)
{
    if (m_hostKind == Host::Minimal)
        return minimalCommand(QStringLiteral("activate ") + title).value_or(QStringList{}) ==
               QStringList{QStringLiteral("ok")};
    const auto r = controlCall(control::Control::Activate, {title});
    return r && r->yes;
}

bool TestBus::selectPoint(double x, double y, double z)
{
    if (m_hostKind == Host::Minimal)
        return minimalCommand(QStringLiteral("select %1 %2 %3")
                                  .arg(QString::number(x, 'g', 17), QString::number(y, 'g', 17),
                                       QString::number(z, 'g', 17)))
                   .value_or(QStringList{}) == QStringList{QStringLiteral("ok")};
    return controlCall(control::Control::SelectPoint, {}, {x, y, z}).has_value();
}

bool TestBus::clearSelection()
{
    if (m_hostKind == Host::Minimal)
        return minimalCommand(QStringLiteral("clear")).value_or(QStringList{}) ==
               QStringList{QStringLiteral("ok")};
    return controlCall(control::Control::ClearSelection).has_value();
}

bool TestBus::quit()
{
    if (m_hostKind == Host::Minimal) {
        // It has no member for that: ended as a desktop ends a program.
        const qint64 pid = hostPid();
        return pid > 0 && ::kill(pid_t(pid), SIGTERM) == 0;
    }
    return controlCall(control::Control::Quit).has_value();
}

int connectToAddress(const QString &address)
{
    if (!address.startsWith(QStringLiteral("unix:path=")))
        return -1;
    const QByteArray path = QByteArray::fromPercentEncoding(
        address.mid(10).section(QLatin1Char(','), 0, 0).toLocal8Bit());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

ProgramRun runProgram(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    ProgramRun r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace e2e
