// The stand-in host's D-Bus layer: vtables built from the member table, one generic handler.
#include "busserver.h"

#include "busconnection.h"

#include "controlmembers.h"
#include "dbusvalue.h"
#include "members.h"
#include "render.h"
#include "signature.h"
#include "simhost.h"
#include "stalesockets.h"
#include <QTimer>

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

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

int replyStrings(sd_bus_message *m, const QStringList &lines)
{
    sd_bus_message *reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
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
    batch.entries.push_back(vtableMethod(
        host::dbus::BatchMethod, host::dbus::BatchCallsSignature, host::dbus::BatchResultsSignature,
        keep(packedNames("calls", 1, "arg") + packedNames("results", 1, "result")),
        &BusServer::onBatch));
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
    return 0;
}

QString BusServer::start()
{
    if (const QString why = openDirectSocket(); !why.isEmpty())
        fprintf(stderr, "tralvex-sim: no direct connection offered: %s\n", qPrintable(why));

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

BusConnection *BusServer::adopt(sd_bus *bus, bool isMain)
{
    auto *c = new BusConnection(
        bus, [this] { return m_finished || m_quitRequested || m_host.exitRequested(); });
    connect(c, &BusConnection::processed, this, &BusServer::afterPump);
    if (isMain) {
        connect(c, &BusConnection::closed, this, [this] {
            fprintf(stderr, "tralvex-sim: the session bus went away\n");
            finish(1);
        });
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
    if (m_main)
        m_main->flush();
    for (BusConnection *c : m_peers)
        c->flush();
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
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return; // EAGAIN: all taken; anything else: try again on the next wake-up
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0 || cred.uid != getuid()) {
            close(fd);
            continue;
        }
        sd_bus *bus = nullptr;
        sd_id128_t id{};
        int r = sd_bus_new(&bus);
        if (r < 0) {
            close(fd);
            continue;
        }
        r = sd_bus_set_fd(bus, fd, fd);
        if (r < 0) {
            close(fd);
            sd_bus_unref(bus);
            continue;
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
            continue;
        }
        BusConnection *c = adopt(bus, false);
        m_peers.push_back(c);
        c->pump();
    }
}

// --- the handlers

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
// the host. Refused calls are not journaled, as a lone call that the bus refuses never reaches the
// journal.
host::HostResult<host::Value> runBatched(SimHost &host, const host::dbus::BatchCall &in,
                                         const host::MemberInfo *&memberInfo)
{
    using host::HostErrorCode;
    memberInfo = nullptr;
    const QString object = host::Handle(in.path).displayName();
    const QString name = QString::fromStdString(in.member);
    const std::string_view path(in.path.constData(), std::size_t(in.path.size()));
    if (!host.hasObject(path))
        return host::HostError::make(
            HostErrorCode::StaleObject, object, name,
            QStringLiteral("no object at %1").arg(QString::fromUtf8(in.path)));
    const std::optional<host::ObjectKind> kind = host::kindOfPath(path);
    const host::MemberInfo *m = kind ? host::findMember(*kind, in.member) : nullptr;
    if (!m || in.kind > std::uint8_t(host::CallKind::PropertySet))
        return host::HostError::make(HostErrorCode::UnknownMember, object, name,
                                     QStringLiteral("no member \"%1\"").arg(name));
    const host::Call call{host::Handle(in.path), m->id, in.args, host::CallKind(in.kind)};
    // The types as they came: a 16-bit integer where a 32-bit one is due is refused, as the
    // bus's own signature check refuses it.
    const std::string_view expected = call.kind == host::CallKind::PropertySet ? m->out
                                      : call.kind == host::CallKind::Method    ? m->in
                                                                               : std::string_view();
    const auto types = host::splitSignature(expected);
    bool typesMatch = types.size() == in.types.size();
    for (qsizetype i = 0; typesMatch && i < types.size(); ++i)
        typesMatch = types[i] == in.types[i];
    if (auto refused = host::checkCall(call, kind))
        return *refused;
    if (!typesMatch)
        return host::HostError::badArguments(call, QStringLiteral("arguments of other types"));
    memberInfo = m;
    return host.invoke(call);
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
        // After ExitApp the host answers nothing more: the rest is lost with it, as pipelined
        // calls behind ExitApp are.
        if (self->m_host.exitRequested()) {
            r = host::dbus::appendBatchError(reply,
                                             host::dbus::errorNameOf(host::HostErrorCode::HostGone),
                                             QStringLiteral("Tralvex is shutting down."));
            continue;
        }
        const host::MemberInfo *memberInfo = nullptr;
        const host::HostResult<host::Value> result = runBatched(self->m_host, in, memberInfo);
        if (!result) {
            r = host::dbus::appendBatchError(reply, host::dbus::errorNameOf(result.error().code),
                                             result.error().sentence);
            continue;
        }
        const std::string_view type = in.kind == std::uint8_t(host::CallKind::PropertySet)
                                          ? std::string_view()
                                          : memberInfo->out;
        r = host::dbus::appendBatchResult(reply, type, result.value());
        if (r == -EINVAL)
            r = host::dbus::appendBatchError(
                reply, host::dbus::errorNameOf(host::HostErrorCode::Failed),
                QStringLiteral("Tralvex could not send its answer to \"%1\".")
                    .arg(QString::fromStdString(in.member)));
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

int BusServer::answerControl(sd_bus_message *m, control::Control id, const ControlArgs &args)
{
    using control::Control;
    const auto text = [&](int i) -> const QString & { return args.texts[i]; };
    const auto replyText = [m](const QString &answer) {
        const QByteArray utf8 = answer.toUtf8();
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
        return replyStrings(m, m_host.documents());
    case Control::ListFeatures:
        return replyStrings(m, m_host.features(text(0)));
    case Control::ListEntities:
        return replyStrings(m, m_host.entities(text(0)));
    case Control::Journal:
        return replyStrings(m, m_host.journal());
    case Control::Messages:
        return replyStrings(m, m_host.messages());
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
    }
    return sd_bus_reply_method_return(m, "");
}

} // namespace sim
