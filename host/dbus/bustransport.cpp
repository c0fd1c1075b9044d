// The plain path: attach with one GetAll through the bus (starting the host), then each call one
// D-Bus message.
#include "bustransport.h"

#include "../frames.h"
#include "../members.h"
#include "../signature.h"
#include "dbusvalue.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <time.h>

namespace host {

namespace {
constexpr const char *PropertiesInterface = "org.freedesktop.DBus.Properties";
// The bus daemon signs its own messages with this name, while a client's messages carry its unique
// name. That tells an error of the daemon from one of the host.
constexpr const char *BusDaemon = "org.freedesktop.DBus";

// sd-bus takes a timeout of 0 as its own default, so zero and negative times become 1 µs, which
// ends almost at once. 250 ms gives 250000.
std::uint64_t toUsec(std::chrono::milliseconds ms)
{
    return ms.count() <= 0 ? 1 : std::uint64_t(ms.count()) * 1000u;
}

// The monotonic clock keeps deadlines right when the system's time of day is changed during a
// wait.
std::uint64_t nowUsec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000u + std::uint64_t(ts.tv_nsec) / 1000u;
}

// Takes the negative errno values that sd-bus returns. These are the ones after which the
// connection is of no more use, as opposed to the failure of one call.
bool isConnectionLoss(int r)
{
    return r == -ECONNRESET || r == -ENOTCONN || r == -EPIPE || r == -ESHUTDOWN ||
           r == -ECONNREFUSED || r == -ECONNABORTED;
}

QString errorText(const sd_bus_error *e)
{
    if (!e || !sd_bus_error_is_set(e))
        return {};
    QString text = QString::fromUtf8(e->name);
    if (e->message && *e->message)
        text += QStringLiteral(": ") + QString::fromUtf8(e->message);
    return text;
}

// One call on its way. sd-bus keeps the address of this object as the callback's userdata, so it
// must not move while the call is out; the deleted copies also rule out moves. Releasing the slot
// cancels the callback, so an answer that comes after the wait was given up cannot write into a
// dead object.
struct Pending
{
    sd_bus_slot *slot = nullptr;
    sd_bus_message *reply = nullptr;
    bool done = false;
    // The negative errno of a call that could not be queued; `done` is then set as well, since no
    // answer will come.
    int sendError = 0;
    Pending() = default;
    Pending(const Pending &) = delete;
    Pending &operator=(const Pending &) = delete;
    ~Pending()
    {
        sd_bus_slot_unref(slot);
        sd_bus_message_unref(reply);
    }
};

// Runs inside sd_bus_process, on the waiting thread. The message is only lent for the callback, so
// a reference is taken, which Pending gives back. Error replies arrive here too and are told apart
// later. Returning 1 says that the message was handled.
int onReply(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    auto *p = static_cast<Pending *>(userdata);
    p->reply = sd_bus_message_ref(m);
    p->done = true;
    return 1;
}

// No object exists yet when attaching fails, so the class name stands in the error's object field.
HostError notRunning(const QString &className, const QString &why)
{
    HostError e = HostError::notRunning(why);
    e.object = className;
    return e;
}

// Whether the bus daemon's error says that no host owns the name and none could be started.
bool isNoHost(const sd_bus_error *e)
{
    // These names mean an absent host only when the daemon or sd-bus itself raised them; attach
    // checks the sender before asking.
    const std::string_view name = e->name ? e->name : "";
    return name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER ||
           name == SD_BUS_ERROR_NO_REPLY || name == "org.freedesktop.DBus.Error.TimedOut" ||
           name.starts_with("org.freedesktop.DBus.Error.Spawn.");
}

// Reads GetAll's a{sv} into the declaration; what does not read as declared is left empty.
void readDeclaration(sd_bus_message *m, Declaration &out)
{
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0)
        return;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char *name = nullptr;
        if (sd_bus_message_read_basic(m, 's', &name) <= 0 || !name)
            return;
        const std::string_view property(name);
        int r = 0;
        // Entering the variant fails when it holds another type and leaves the read position where
        // it was, so such a property falls through to the skip below and the rest can still be
        // read.
        if (property == frames::AddressProperty &&
            sd_bus_message_enter_container(m, 'v', "s") > 0) {
            const char *address = nullptr;
            r = sd_bus_message_read_basic(m, 's', &address);
            // The string belongs to the message, so it is copied before the message is released.
            if (r > 0 && address)
                out.address = address;
            r = sd_bus_message_exit_container(m);
        } else if (property == frames::FrameVersionsProperty &&
                   sd_bus_message_enter_container(m, 'v', "(uu)") > 0) {
            std::uint32_t lowest = 0;
            std::uint32_t highest = 0;
            r = sd_bus_message_read(m, "(uu)", &lowest, &highest);
            // The two bounds are set together or not at all, so a failed read cannot leave half a
            // range.
            if (r > 0) {
                out.lowestFrames = lowest;
                out.highestFrames = highest;
            }
            r = sd_bus_message_exit_container(m);
        } else {
            r = sd_bus_message_skip(m, "v"); // a property of a later version, or of another type
        }
        // The dictionary entry must be left before the next one can be entered. After a read error
        // the position is unknown, so reading ends with what was gathered so far.
        if (r < 0 || sd_bus_message_exit_container(m) < 0)
            return;
    }
}
} // namespace

// Owns the message built for one call, so every early return releases it; a null message is fine
// to release.
struct BusTransport::Prepared
{
    sd_bus_message *message = nullptr;
    Prepared() = default;
    Prepared(const Prepared &) = delete;
    Prepared &operator=(const Prepared &) = delete;
    ~Prepared() { sd_bus_message_unref(message); }
};

BusTransport::BusTransport(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

// Queued messages are sent before the connection closes. A null bus is accepted, so a transport
// that never attached needs no check.
BusTransport::~BusTransport()
{
    sd_bus_flush_close_unref(m_bus);
}

HostResult<Declaration> BusTransport::attach(const QString &className)
{
    if (className != QLatin1String(ApplicationClass.data(), qsizetype(ApplicationClass.size())))
        return notRunning(className,
                          QStringLiteral("no host registers the class \"%1\"").arg(className));

    // Each attach starts afresh: a host that went away may have been started again since.
    m_gone = false;
    // With the owner cleared, a failed attach leaves a transport whose calls end as NotRunning in
    // refusal(), instead of going to the previous host.
    m_owner.clear();
    // Zero means closed and a negative value an error; either way the old connection is dropped
    // and a new one opened below. An open one is used again.
    if (m_bus && sd_bus_is_open(m_bus) <= 0) {
        sd_bus_flush_close_unref(m_bus);
        m_bus = nullptr;
    }
    if (!m_bus) {
        if (int r = sd_bus_open_user(&m_bus); r < 0) {
            m_bus = nullptr;
            return notRunning(className,
                              QStringLiteral("no session bus: %1").arg(dbus::errnoText(r)));
        }
    }

    // The one call of the attach carries the bus's auto-start flag: it starts the host when none
    // runs. It needs nothing of the host but an answer.
    const std::string name(ApplicationClass);
    // The class and path are string views, which need not end in a null byte, while sd-bus wants C
    // strings.
    const std::string path(ApplicationPath);
    sd_bus_message *call = nullptr;
    int r = sd_bus_message_new_method_call(m_bus, &call, name.c_str(), path.c_str(),
                                           PropertiesInterface, "GetAll");
    if (r >= 0)
        r = sd_bus_message_append(call, "s", frames::ConnectionInterface);
    Pending pending;
    const std::uint64_t timeout = toUsec(m_timeout);
    // sd-bus gets one second more than the wait below, so the wait's own deadline comes first:
    // with 5000 ms, waitUntil stops at 5000000 µs and sd-bus would at 6000000.
    if (r >= 0)
        r = sd_bus_call_async(m_bus, &pending.slot, call, onReply, &pending, timeout + 1000000u);
    // The bus holds its own reference to a queued message, so ours can go now. If building failed,
    // this releases a null or half-built message.
    sd_bus_message_unref(call);
    if (r >= 0)
        r = waitUntil([&] { return pending.done; }, timeout);
    if (r < 0) {
        // The dead connection is closed here, so the next attach opens a new one.
        if (isConnectionLoss(r)) {
            sd_bus_flush_close_unref(m_bus);
            m_bus = nullptr;
        }
        return notRunning(className, dbus::errnoText(r));
    }
    // waitUntil returns 0 at the deadline too, so only `done` tells an answer from silence.
    if (!pending.done)
        return HostError::make(HostErrorCode::Timeout, QString(), QStringLiteral("GetAll"),
                               QStringLiteral("the host took its name but gave no answer"));

    const sd_bus_error *error = sd_bus_message_get_error(pending.reply);
    const char *sender = sd_bus_message_get_sender(pending.reply);
    // No sender means that sd-bus made the error itself. The same error name sent by a host's own
    // connection proves that a host runs, so it must not be reported as NotRunning.
    if (error && (!sender || std::string_view(sender) == BusDaemon) && isNoHost(error)) {
        // The bus's own message, without the error's name: the user reads it.
        QString why = error->message ? QString::fromUtf8(error->message) : QString();
        if (sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN))
            why = QStringLiteral("no Tralvex service is installed on the session bus");
        else if (why.isEmpty())
            why = QString::fromUtf8(error->name);
        return notRunning(className, why);
    }
    // An answer from the owner, even an error: a host runs, with or without the extension.
    Declaration declared;
    // The sender is the host's unique name, such as ":1.42". Later calls go to it and not to the
    // well-known name, so they cannot reach another host that takes the name over, which would not
    // know the handles given out by this one.
    declared.owner = sender ? QByteArray(sender) : QByteArray(name.c_str());
    m_owner = declared.owner;
    // A host that answers with an error still counts as attached; its declaration then holds the
    // owner alone.
    if (!error)
        readDeclaration(pending.reply, declared);
    return declared;
}

HostResult<Handle> BusTransport::createObject(const QString &className)
{
    auto attached = attach(className);
    if (!attached)
        return attached.error();
    // The application object has a fixed path, so the handle needs no further call to the host.
    return Handle(QByteArray(ApplicationPath.data(), qsizetype(ApplicationPath.size())),
                  ObjectKind::Application);
}

// Sets the flag that makes refusal() end every later call at once, without sending, until attach
// clears it.
HostError BusTransport::goneFrom(const Call &call, QString detail)
{
    m_gone = true;
    return HostError::gone(call, std::move(detail));
}

// What ends a call before it is sent.
std::optional<HostError> BusTransport::refusal(const Call &call)
{
    if (m_gone)
        return HostError::gone(call, QStringLiteral("the host went away earlier"));
    if (!m_bus || m_owner.isEmpty())
        return HostError::make(HostErrorCode::NotRunning, call,
                               QStringLiteral("no application object was created"));
    if (call.object.isEmpty())
        return HostError::staleObject(call, QStringLiteral("called on an empty object"));
    return checkBeforeSending(call);
}

// Builds the message but sends nothing. An empty result means that `p` holds a message ready to
// go; otherwise the returned error is the call's answer.
std::optional<HostError> BusTransport::prepare(const Call &call, Prepared &p)
{
    if (auto refused = refusal(call))
        return refused;
    const MemberInfo &info = call.info();
    const QByteArray member(info.name.data(), qsizetype(info.name.size()));
    const std::string iface = dbus::interfaceOf(kindName(info.kind));
    const QByteArray pathZ = call.object.path();
    int r = 0;
    if (call.kind == CallKind::Method) {
        // A method is called directly on the interface of its kind. Properties go through the
        // standard Get and Set instead, with the interface and the property name as the first two
        // arguments.
        r = sd_bus_message_new_method_call(m_bus, &p.message, m_owner.constData(),
                                           pathZ.constData(), iface.c_str(), member.constData());
        if (r >= 0)
            r = dbus::appendValues(p.message, info.in, call.args);
    } else {
        r = sd_bus_message_new_method_call(m_bus, &p.message, m_owner.constData(),
                                           pathZ.constData(), PropertiesInterface,
                                           call.kind == CallKind::PropertyGet ? "Get" : "Set");
        if (r >= 0)
            r = sd_bus_message_append(p.message, "ss", iface.c_str(), member.constData());
        if (r >= 0 && call.kind == CallKind::PropertySet) {
            const std::string type(info.out);
            // Set takes its value in a variant, whose type must be given before the content. For a
            // property, info.out is the property's own type, so it serves for writing as well as
            // for reading.
            r = sd_bus_message_open_container(p.message, 'v', type.c_str());
            if (r >= 0)
                r = dbus::appendValue(p.message, info.out, call.args.first());
            if (r >= 0)
                r = sd_bus_message_close_container(p.message);
        }
    }
    // Only attaching may start a host: a call to a host that has gone must not start a new one.
    if (r >= 0)
        r = sd_bus_message_set_auto_start(p.message, 0);
    // Each step above runs only if the one before it succeeded, so the first failure of building,
    // filling or flagging the message ends up here.
    if (r < 0) {
        if (isConnectionLoss(r))
            return goneFrom(call, dbus::errnoText(r));
        return HostError::badArguments(
            call, QStringLiteral("could not be packed: %1").arg(dbus::errnoText(r)));
    }
    return std::nullopt;
}

// Turns the outcome of one call into a value or an error, for the blocking path and the waiting
// path alike. A negative `r` is a failure and `reply` may then be null; otherwise `reply` must be
// a message whose body has not been read yet.
HostResult<Value> BusTransport::finish(const Call &call, const Prepared &, sd_bus_message *reply,
                                       int r, const sd_bus_error *error)
{
    const MemberInfo &info = call.info();
    if (r < 0) {
        // Tested before the error's name, because a lost connection must also mark the transport
        // as gone, whatever text came with it.
        if (isConnectionLoss(r))
            return goneFrom(call, dbus::errnoText(r));
        if (error && sd_bus_error_is_set(error)) {
            const std::optional<HostErrorCode> code = dbus::codeOfErrorName(error->name);
            const QString detail = errorText(error);
            if (!code)
                return HostError::failed(call, detail);
            // A host may report its own end by name; going through goneFrom stops the later calls
            // as a lost connection does.
            if (*code == HostErrorCode::HostGone)
                return goneFrom(call, detail);
            // The host's text stays in the detail; the user reads our own sentence for the code.
            return HostError::make(*code, call, detail);
        }
        if (r == -ETIMEDOUT)
            return HostError::timeout(call);
        return HostError::failed(call, dbus::errnoText(r));
    }

    // The signature of the whole reply body: Get always answers "v", Set answers nothing, and a
    // method answers its declared result, which may be empty as well.
    const std::string expected = call.kind == CallKind::PropertyGet   ? std::string("v")
                                 : call.kind == CallKind::PropertySet ? std::string()
                                                                      : std::string(info.out);
    if (sd_bus_message_has_signature(reply, expected.c_str()) <= 0) {
        const char *got = sd_bus_message_get_signature(reply, 1);
        return HostError::wrongReplyType(
            call, QStringLiteral("reply of signature \"%1\", expected \"%2\"")
                      .arg(QString::fromLatin1(got ? got : ""), QString::fromStdString(expected)));
    }
    if (call.kind == CallKind::PropertySet || expected.empty())
        return Value(Empty{});
    if (call.kind == CallKind::PropertyGet) {
        const std::string type(info.out);
        // The check above saw only "v" for a property, so the type inside the variant is checked
        // here, by entering it as the declared type.
        if (sd_bus_message_enter_container(reply, 'v', type.c_str()) <= 0) {
            const char *contents = nullptr;
            // A failed enter leaves the position at the variant, so its real content type can
            // still be read for the message. It stays null if even that fails.
            sd_bus_message_peek_type(reply, nullptr, &contents);
            return HostError::wrongReplyType(
                call, QStringLiteral("property of type \"%1\", expected \"%2\"")
                          .arg(QString::fromLatin1(contents ? contents : ""),
                               QString::fromStdString(type)));
        }
    }
    Value v;
    if (int rr = dbus::readValue(reply, info.out, v); rr < 0)
        return HostError::wrongReplyType(
            call, QStringLiteral("unreadable reply: %1").arg(dbus::errnoText(rr)));
    return withResultKind(call, std::move(v));
}

// Without a waiting hook the call blocks in sd_bus_call. With one, it becomes a run of a single
// call through sendAndWait, whose loop gives the hook its turns.
HostResult<Value> BusTransport::invoke(const Call &call)
{
    // A call that may have to keep a window painted waits in slices instead of one block.
    if (whileWaiting())
        return std::move(sendAndWait(std::span<const Call>(&call, 1)).front());
    Prepared p;
    if (auto e = prepare(call, p))
        return *e;
    sd_bus_message *reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call(m_bus, p.message, toUsec(m_timeout), &error, &reply);
    // finish reads the body of the reply and copies the error's text, so both must be released
    // after it, not before.
    HostResult<Value> result = finish(call, p, reply, r, &error);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return result;
}

std::vector<HostResult<Value>> BusTransport::invokeAll(std::span<const Call> calls)
{
    // The calls go in runs that need no answer in between; a lone call stays a plain one.
    if (calls.empty())
        return {};
    return inRuns(calls, [this](std::span<const Call> run) {
        // A single call goes to invoke, which can use the blocking path when no hook is set. This
        // cannot loop: invoke may call sendAndWait, but never invokeAll.
        if (run.size() != 1)
            return sendAndWait(run);
        std::vector<HostResult<Value>> one;
        one.push_back(invoke(run.front()));
        return one;
    });
}

// Runs the bus until `done` holds or the time is up. Both return 0, so the caller must look at its
// own flags; a negative errno means that the bus failed.
int BusTransport::waitUntil(const std::function<bool()> &done, std::uint64_t timeout)
{
    const std::uint64_t started = nowUsec();
    const std::uint64_t deadline = started + timeout;
    constexpr std::uint64_t WaitSlice = 100000; // µs between runs of the waiting hook
    const WhileWaiting &hook = whileWaiting();
    while (!done()) {
        // Handles at most one piece of work, and this is where onReply runs. A positive result
        // means that there may be more, so the loop goes round without sleeping. The deadline is
        // looked at only when nothing is left to process, so an answer already received still
        // counts.
        int r = sd_bus_process(m_bus, nullptr);
        if (r < 0)
            return r;
        if (r > 0)
            continue;
        const std::uint64_t now = nowUsec();
        if (now >= deadline)
            break;
        const std::uint64_t waited = now - started;
        // A wait that ends within the first 100 ms never runs the hook, so quick calls do not pay
        // for it.
        if (hook && waited >= WaitSlice)
            hook(std::chrono::milliseconds(waited / 1000u));
        // The slice ends at the next multiple of WaitSlice since the start, or at the deadline.
        const std::uint64_t sliceEnd =
            hook ? std::min(deadline, started + (waited / WaitSlice + 1) * WaitSlice) : deadline;
        // The clock is read again because the hook may have taken long. With 250000 µs waited the
        // slice ends at 300000; if the hook took 20000, 30000 are left to sleep. If it ran past
        // the slice's end, the wait is 0 and only polls.
        const std::uint64_t later = nowUsec();
        if (later >= deadline)
            break;
        r = sd_bus_wait(m_bus, sliceEnd > later ? sliceEnd - later : 0);
        if (r < 0)
            return r;
    }
    return 0;
}

// Sends all calls, waits once under a single deadline for the whole run, and returns one result
// for each call, in the order of the calls.
std::vector<HostResult<Value>> BusTransport::sendAndWait(std::span<const Call> calls)
{
    const std::size_t n = calls.size();
    std::vector<Prepared> prepared(n);
    std::vector<std::optional<HostError>> refused(n);
    // Created at full size and never grown, because sd-bus holds the addresses of the elements
    // while calls are out.
    std::vector<Pending> pending(n);
    const std::uint64_t timeout = toUsec(m_timeout);

    // Every message is built before the first goes out, so that they leave back to back and the
    // daemon tends to take them in one read; the host answers in order, so one wait covers them.
    for (std::size_t i = 0; i < n; ++i) {
        refused[i] = prepare(calls[i], prepared[i]);
        // Counted as done, since nothing is sent for it and the wait would otherwise last until
        // the deadline.
        if (refused[i])
            pending[i].done = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (refused[i])
            continue;
        // sd-bus's own timeout stays out of the way: the deadline below decides.
        int r = sd_bus_call_async(m_bus, &pending[i].slot, prepared[i].message, onReply,
                                  &pending[i], timeout + 1000000u);
        // A failure to queue ends this call alone; the others are still sent and waited for.
        if (r < 0) {
            pending[i].sendError = r;
            pending[i].done = true;
        }
    }

    // Zero when every call is done or the deadline passed, otherwise the negative errno that ended
    // the wait. Answers that came before a failure are kept and read below.
    const int lost = waitUntil(
        [&] {
            return std::all_of(pending.begin(), pending.end(),
                               [](const Pending &p) { return p.done; });
        },
        timeout);

    std::vector<HostResult<Value>> results;
    results.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Call &call = calls[i];
        Pending &p = pending[i];
        if (refused[i]) {
            results.push_back(*refused[i]);
        } else if (p.sendError) {
            // Goes through finish so that a lost connection found while sending also sets m_gone,
            // which the next branch looks at for the calls after this one.
            results.push_back(finish(call, prepared[i], nullptr, p.sendError, nullptr));
        } else if (!p.done) {
            // With no answer, a failed bus or a host known to be gone is reported as such; only a
            // call on a working connection is a timeout. When m_gone alone says so there is no
            // errno to show, and ECONNRESET takes its place.
            if (lost || m_gone)
                results.push_back(goneFrom(call, dbus::errnoText(lost ? lost : -ECONNRESET)));
            else
                results.push_back(HostError::timeout(call));
        } else if (const sd_bus_error *e = sd_bus_message_get_error(p.reply)) {
            // An error reply is given the shape of a failed sd_bus_call, a negative errno with the
            // error beside it, so that finish treats both paths alike.
            results.push_back(
                finish(call, prepared[i], nullptr, -sd_bus_message_get_errno(p.reply), e));
        } else {
            // Any value that is not negative means success to finish; 1 is what sd-bus itself
            // tends to return.
            results.push_back(finish(call, prepared[i], p.reply, 1, nullptr));
        }
    }
    return results;
}

} // namespace host
