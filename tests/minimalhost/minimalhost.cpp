// The tests' minimal host: sd-bus vtables made from the member table, our paths mapped to the
// model's, a journal that names objects by kind and first call.
#include "minimalhost.h"

#include "dbusvalue.h"
#include "signature.h"

#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace minimalhost {

namespace {

// Serves the model's objects on the session bus from one thread, with one Slot per object kind
// holding that kind's vtable. An incoming call reaches a static callback, which finds the member
// and hands it to answer; that journals the call, invokes the model and turns handles in the
// result into bus paths. m_objects and m_ownPath are the two directions of the path mapping and
// must change together. The constructor builds the vtables, start registers them, and run then
// alternates between bus traffic and the text commands on stdin, so a command never lands in the
// middle of a call.
constexpr const char *BusName = "Tralvex.Application";
// Every object but the application lies under this prefix, numbered as no stand-in path is.
constexpr const char *ObjectPrefix = "/h";

// sd_bus_error_set copies both strings, so the local buffers may go when this returns. It gives
// back a negative errno, which a callback must return as it is: that makes sd-bus send the error
// reply.
int replyError(sd_bus_error *error, const host::HostError &e)
{
    const std::string name = host::dbus::errorNameOf(e.code);
    const QByteArray text = e.sentence.toUtf8();
    return sd_bus_error_set(error, name.c_str(), text.constData());
}

} // namespace

// The application is entered in both maps here, so a result that refers to it gets its fixed path
// and never a numbered one. m_dropped must be set before buildVtables reads it.
MinimalHost::MinimalHost(sim::SimHost &model, std::set<host::Member> dropped)
    : m_model(model), m_dropped(std::move(dropped))
{
    m_objects.insert(QByteArray(host::ApplicationPath.data(), host::ApplicationPath.size()),
                     Object{QByteArrayLiteral("/Application"), host::ObjectKind::Application});
    m_ownPath.insert(QByteArrayLiteral("/Application"),
                     QByteArray(host::ApplicationPath.data(), host::ApplicationPath.size()));
    buildVtables();
}

MinimalHost::~MinimalHost()
{
    // sd-bus keeps raw pointers to the slots, their entries and the kept strings. Closing the bus
    // in the destructor's body ends that use before the members are destroyed. It also covers a
    // start that failed after connecting.
    if (m_bus)
        sd_bus_flush_close_unref(m_bus);
}

bool MinimalHost::setJournalFile(const QString &path)
{
    // The old file is let go first, so a failed open leaves no journal file at all. An empty path
    // just turns the file off; the list in memory goes on either way.
    m_journalFile.reset();
    if (path.isEmpty())
        return true;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    m_journalFile = std::move(file);
    return true;
}

// The vtables store the returned pointer, not a copy, so the string must live as long as they do,
// and a later push_back must not move it.
const char *MinimalHost::keep(std::string text)
{
    m_strings.push_back(std::move(text));
    return m_strings.back().c_str();
}

void MinimalHost::buildVtables()
{
    // Kinds are made from their index, so the enum has to run from 0 to ObjectKindCount - 1
    // without gaps. A kind with no members left still gets a vtable with just its start and end
    // entries.
    for (std::size_t k = 0; k < host::ObjectKindCount; ++k) {
        auto slot = std::make_unique<Slot>();
        slot->self = this;
        slot->kind = host::ObjectKind(k);
        slot->entries.push_back(SD_BUS_VTABLE_START(0));
        for (const host::MemberInfo &m : host::allMembers()) {
            if (m.kind != slot->kind || m_dropped.contains(m.id))
                continue;
            // A dropped member never gets this far, so sd-bus itself refuses calls to it and
            // neither the journal nor the model sees them.
            const char *name = keep(std::string(m.name));
            const char *out = keep(std::string(m.out));
            if (m.isProperty && m.writable) {
                // The explicit flag keeps the property out of GetAll replies. Without it one
                // GetAll would run each getter and fill the journal with reads the client did not
                // ask for singly. The offset 0 makes the callbacks' userdata the Slot itself.
                slot->entries.push_back(SD_BUS_WRITABLE_PROPERTY(
                    name, out, &MinimalHost::onGet, &MinimalHost::onSet, 0,
                    SD_BUS_VTABLE_PROPERTY_EXPLICIT | SD_BUS_VTABLE_UNPRIVILEGED));
            } else if (m.isProperty) {
                slot->entries.push_back(SD_BUS_PROPERTY(name, out, &MinimalHost::onGet, 0,
                                                        SD_BUS_VTABLE_PROPERTY_EXPLICIT));
            } else {
                const char *in = keep(std::string(m.in));
                // sd-bus expects argument names parted by NUL bytes, which survive because keep
                // takes a std::string. The macro joins its input and output names as adjacent
                // literals, which a pointer cannot do, so the output names are left blank and this
                // string has to carry whatever names there are.
                const char *names = keep(host::dbus::packedArgumentNames(m));
                slot->entries.push_back(SD_BUS_METHOD_WITH_NAMES(
                    name, in, names, out, , &MinimalHost::onMethod, SD_BUS_VTABLE_UNPRIVILEGED));
            }
        }
        // The end entry must come last, and entries must not grow after start, since sd-bus then
        // holds the address of its data.
        slot->entries.push_back(SD_BUS_VTABLE_END);
        m_slots.push_back(std::move(slot));
    }
}

QString MinimalHost::start()
{
    int r = sd_bus_open_user(&m_bus);
    if (r < 0)
        return QStringLiteral("cannot connect to the session bus: %1")
            .arg(host::dbus::errnoText(r));
    // The application has one fixed path. The other kinds share the prefix as fallbacks, and
    // onFind decides for each path which of their interfaces it has. The slot is passed as
    // userdata and lies behind a unique_ptr, so its address holds when m_slots grows.
    for (const auto &slot : m_slots) {
        const std::string interface = host::dbus::interfaceOf(host::kindName(slot->kind));
        r = slot->kind == host::ObjectKind::Application
                ? sd_bus_add_object_vtable(m_bus, nullptr, host::ApplicationPath.data(),
                                           interface.c_str(), slot->entries.data(), slot.get())
                : sd_bus_add_fallback_vtable(m_bus, nullptr, ObjectPrefix, interface.c_str(),
                                             slot->entries.data(), &MinimalHost::onFind,
                                             slot.get());
        if (r < 0)
            return QStringLiteral("cannot register %1: %2")
                .arg(QString::fromStdString(interface), host::dbus::errnoText(r));
    }
    // The objects first, the name last: an activated call never meets a name without objects.
    r = sd_bus_request_name(m_bus, BusName, 0);
    // With flags 0 the request neither queues nor replaces an owner, so a second host fails here
    // while the first one runs.
    if (r < 0)
        return QStringLiteral("cannot take the name %1: %2")
            .arg(QLatin1String(BusName), host::dbus::errnoText(r));
    return {};
}

int MinimalHost::run()
{
    bool commands = true;
    QByteArray pending;
    for (;;) {
        int r;
        // Drained fully before poll: messages already read into sd-bus's own queue would not make
        // the descriptor readable, and poll could sleep over them.
        while ((r = sd_bus_process(m_bus, nullptr)) > 0) {
        }
        if (r < 0)
            return 0; // the bus is gone
        // Checked after the drain and flushed, so the reply to the call that asked for the exit
        // still reaches its client.
        if (m_model.exitRequested()) {
            sd_bus_flush(m_bus);
            return 0;
        }
        pollfd fds[2] = {{sd_bus_get_fd(m_bus), short(sd_bus_get_events(m_bus)), 0},
                         {STDIN_FILENO, POLLIN, 0}};
        // sd-bus gives an absolute CLOCK_MONOTONIC time in microseconds, UINT64_MAX meaning none,
        // while poll wants milliseconds from now. Rounding up avoids waking early and spinning:
        // 1500 us left gives (1500 + 999) / 1000 = 2 ms. A time already past gives 0, and -1 waits
        // without limit.
        std::uint64_t until = 0;
        int timeoutMs = -1;
        if (sd_bus_get_timeout(m_bus, &until) >= 0 && until != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs = std::uint64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
            timeoutMs = until > nowUs ? int((until - nowUs + 999) / 1000) : 0;
        }
        if (poll(fds, commands ? 2 : 1, timeoutMs) < 0 && errno != EINTR)
            return 1;
        // After an interrupted poll revents is still the 0 set above, so no blocking read is
        // tried.
        if (commands && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buffer[4096];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                // At end of input stdin leaves the poll set, as a closed pipe would make poll
                // return at once each time. The host goes on serving the bus.
                commands = false;
                continue;
            }
            pending.append(buffer, n);
            qsizetype end;
            // A read may end inside a line or hold several. "jour" followed by "nal\nclear\n" runs
            // journal and then clear. Decoding whole lines also keeps a UTF-8 character split
            // between two reads intact.
            while ((end = pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(pending.left(end));
                pending.remove(0, end + 1);
                QByteArray out;
                for (const QString &l : command(line))
                    out += l.toUtf8() + '\n';
                std::fwrite(out.constData(), 1, std::size_t(out.size()), stdout);
                std::fflush(stdout);
            }
        }
    }
}

QStringList MinimalHost::command(const QString &line)
{
    // Only the first blank splits, so titles and paths may hold blanks: "activate Part 1" gives
    // the verb "activate" and the rest "Part 1".
    const qsizetype blank = line.indexOf(u' ');
    const QString verb = blank < 0 ? line : line.left(blank);
    const QString rest = blank < 0 ? QString() : line.mid(blank + 1);
    QStringList out;
    if (verb == QLatin1String("journal")) {
        out = m_journal;
    } else if (verb == QLatin1String("documents")) {
        out = m_model.documents();
    } else if (verb == QLatin1String("features")) {
        out = m_model.features(rest);
    } else if (verb == QLatin1String("entities")) {
        out = m_model.entities(rest);
    } else if (verb == QLatin1String("messages")) {
        out = m_model.messages();
    } else if (verb == QLatin1String("activate")) {
        out << (m_model.activate(rest) ? QStringLiteral("ok") : QStringLiteral("no such document"));
    } else if (verb == QLatin1String("open")) {
        const QString why = m_model.open(rest);
        out << (why.isEmpty() ? QStringLiteral("ok") : why);
    } else if (verb == QLatin1String("select")) {
        const QStringList xyz = rest.split(u' ', Qt::SkipEmptyParts);
        // The loop stops at the first word that is no number, and the model is touched only if all
        // three were read: "select 1 2 x" leaves the selection as it was.
        bool ok = xyz.size() == 3;
        double v[3] = {};
        for (qsizetype i = 0; ok && i < 3; ++i)
            v[i] = xyz[i].toDouble(&ok);
        if (ok)
            m_model.selectPoint(v[0], v[1], v[2]);
        out << (ok ? QStringLiteral("ok") : QStringLiteral("select takes x y z"));
    } else if (verb == QLatin1String("clear")) {
        m_model.clearSelection();
        out << QStringLiteral("ok");
    } else {
        out << QStringLiteral("unknown command: ") + verb;
    }
    // A line of its own ends every answer; no answer line is a lone ".".
    for (QString &l : out)
        if (l == QLatin1String("."))
            l = QStringLiteral("..");
    out << QStringLiteral(".");
    return out;
}

QByteArray MinimalHost::ownPath(const QByteArray &modelPath, host::ObjectKind kind)
{
    // A model path keeps the bus path and the kind of its first sighting, so a client gets equal
    // paths for the same object. With m_nextObject at 7 a new one becomes "/h/o7".
    if (const auto it = m_ownPath.constFind(modelPath); it != m_ownPath.cend())
        return *it;
    const QByteArray own = QByteArray(ObjectPrefix) + "/o" + QByteArray::number(m_nextObject++);
    m_ownPath.insert(modelPath, own);
    m_objects.insert(own, Object{modelPath, kind});
    return own;
}

// The model's handles in a result of a member, as ours; the member tells their kind, as it
// tells the client.
host::Value MinimalHost::toOwn(const host::Value &modelValue, host::Member member)
{
    const std::optional<host::ObjectKind> kind = host::resultKind(member);
    if (!kind)
        return modelValue;
    // An empty handle stays empty and is not registered, so "no object" never turns into a
    // callable path. In a list it also keeps its place.
    if (const auto *h = std::get_if<host::Handle>(&modelValue))
        return h->isEmpty() ? *h : host::Handle(ownPath(h->path(), *kind));
    if (const auto *list = std::get_if<host::HandleList>(&modelValue)) {
        host::HandleList out;
        out.reserve(list->size());
        for (const host::Handle &h : *list)
            out.append(h.isEmpty() ? h : host::Handle(ownPath(h.path(), *kind)));
        return out;
    }
    return modelValue;
}

// The pointer leads into m_objects, so use it before anything calls ownPath, which may insert
// there.
const MinimalHost::Object *MinimalHost::objectAt(const char *path) const
{
    const auto it = m_objects.constFind(QByteArray(path));
    return it == m_objects.cend() ? nullptr : &*it;
}

void MinimalHost::record(const char *path, const host::MemberInfo &member, host::CallKind kind,
                         const QList<host::Value> &args)
{
    auto it = m_objects.find(QByteArray(path));
    QString object;
    if (it == m_objects.end()) {
        object = QString::fromUtf8(path);
    } else if (it->kind == host::ObjectKind::Application) {
        object = QStringLiteral("Application");
    } else {
        // Numbers are given at an object's first call, not when its handle is handed out, and are
        // counted per kind. If three documents are returned and only the third is called, it is
        // Document#1.
        if (it->journalNumber == 0)
            it->journalNumber = ++m_journalCounts[int(it->kind)];
        object = QStringLiteral("%1#%2")
                     .arg(QLatin1String(host::kindName(it->kind)))
                     .arg(it->journalNumber);
    }
    QString line = object + u'.' + QLatin1String(member.name);
    if (kind == host::CallKind::PropertySet) {
        line += QStringLiteral(" = ") +
                (args.isEmpty() ? QStringLiteral("empty") : host::formatValue(args.first()));
    } else if (kind == host::CallKind::Method) {
        QStringList parts;
        for (const host::Value &a : args)
            parts << host::formatValue(a);
        line += u'(' + parts.join(QStringLiteral(", ")) + u')';
    }
    m_journal << line;
    if (m_journalFile) {
        m_journalFile->write(line.toUtf8() + '\n');
        // Flushed line by line, so a test can read the file while the host is still running.
        m_journalFile->flush();
    }
}

host::HostResult<host::Value> MinimalHost::answer(const char *path, const host::MemberInfo &member,
                                                  host::CallKind kind, QList<host::Value> args)
{
    // Recorded before the model is asked, so failed calls are in the journal too, and before args
    // is moved into the call.
    record(path, member, kind, args);
    const Object *object = objectAt(path);
    host::Call call{host::Handle(object ? object->modelPath : QByteArrayLiteral("/")), member.id,
                    std::move(args), kind};
    const host::HostResult<host::Value> result = m_model.invoke(call);
    if (!result)
        return result.error();
    return toOwn(result.value(), member.id);
}

int MinimalHost::onFind(sd_bus *, const char *path, const char *, void *userdata, void **found,
                        sd_bus_error *)
{
    auto *slot = static_cast<Slot *>(userdata);
    const Object *object = slot->self->objectAt(path);
    // Returning 0 tells sd-bus that this path lacks the slot's interface; the fallbacks of other
    // kinds are asked separately. The slot set as found becomes the userdata of the member
    // callbacks.
    if (!object || object->kind != slot->kind)
        return 0;
    *found = slot;
    return 1;
}

int MinimalHost::onMethod(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    auto *slot = static_cast<Slot *>(userdata);
    const char *path = sd_bus_message_get_path(m);
    const host::MemberInfo *member = host::findMember(slot->kind, sd_bus_message_get_member(m));
    if (!path || !member)
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD, "No such member");
    QList<host::Value> args;
    // Arguments that cannot be read are refused before answer, so such a call leaves no journal
    // line.
    if (host::dbus::readValues(m, member->in, args) < 0)
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Unreadable arguments");
    const auto result = slot->self->answer(path, *member, host::CallKind::Method, std::move(args));
    if (!result)
        return replyError(error, result.error());
    // The reply is sent here, and the 1 returned tells sd-bus that the call is dealt with. A
    // member without an output signature gets an empty reply. Unref accepts the null left by a
    // failed creation.
    sd_bus_message *reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0 && !member->out.empty())
        r = host::dbus::appendValue(reply, member->out, result.value());
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

int MinimalHost::onGet(sd_bus *, const char *path, const char *, const char *property,
                       sd_bus_message *reply, void *userdata, sd_bus_error *error)
{
    auto *slot = static_cast<Slot *>(userdata);
    const host::MemberInfo *member = host::findMember(slot->kind, property);
    if (!member)
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "No such property");
    const auto result = slot->self->answer(path, *member, host::CallKind::PropertyGet, {});
    if (!result)
        return replyError(error, result.error());
    // For properties sd-bus makes and sends the reply itself; only the value is added here.
    const int r = host::dbus::appendValue(reply, member->out, result.value());
    return r < 0 ? r : 1;
}

int MinimalHost::onSet(sd_bus *, const char *path, const char *, const char *property,
                       sd_bus_message *value, void *userdata, sd_bus_error *error)
{
    auto *slot = static_cast<Slot *>(userdata);
    const host::MemberInfo *member = host::findMember(slot->kind, property);
    if (!member)
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "No such property");
    host::Value v;
    // A property's type is in the member's out signature, for writing as well as for reading.
    if (host::dbus::readValue(value, member->out, v) < 0)
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Unreadable value");
    const auto result = slot->self->answer(path, *member, host::CallKind::PropertySet, {v});
    if (!result)
        return replyError(error, result.error());
    return 1;
}

} // namespace minimalhost
