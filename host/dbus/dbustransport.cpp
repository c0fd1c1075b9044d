// The D-Bus transport: attach through the bus (starting the host), then call members by name.
#include "dbustransport.h"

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
constexpr const char *ControlPath = "/Control";
constexpr const char *ControlInterface = "Tralvex.Control";

// Converts to the microseconds sd-bus counts in: 30 ms becomes 30000. Zero and negative times
// become 1, because sd-bus reads a timeout of 0 as "use the default", which would turn an expired
// time into a long wait.
std::uint64_t toUsec(std::chrono::milliseconds ms)
{
    return ms.count() <= 0 ? 1 : std::uint64_t(ms.count()) * 1000u;
}

// Reads the monotonic clock, so setting the system time neither shortens nor stretches a wait. A
// reading of 2 s and 500000000 ns gives 2500000.
std::uint64_t nowUsec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000u + std::uint64_t(ts.tv_nsec) / 1000u;
}

// Takes a negative errno as sd-bus returns it. The answer decides whether a failure marks the host
// as gone for all later calls. -ETIMEDOUT is not in the list: a slow host stays attached and can
// be called again.
bool isConnectionLoss(int r)
{
    return r == -ECONNRESET || r == -ENOTCONN || r == -EPIPE || r == -ESHUTDOWN ||
           r == -ECONNREFUSED || r == -ECONNABORTED;
}

// Joins name and message as "name: message", or gives the name alone when the message is missing
// or empty. An error that is null or not set gives a null string.
QString errorText(const sd_bus_error *e)
{
    if (!e || !sd_bus_error_is_set(e))
        return {};
    QString text = QString::fromUtf8(e->name);
    if (e->message && *e->message)
        text += QStringLiteral(": ") + QString::fromUtf8(e->message);
    return text;
}

// Owns one reference to a message. sd-bus writes the reference straight into m through its
// address, so m must still be null at that point or the earlier message would leak. Copying is
// deleted because two owners would unref the same reference twice; unref of null does nothing.
struct MessageRef
{
    sd_bus_message *m = nullptr;
    MessageRef() = default;
    MessageRef(const MessageRef &) = delete;
    MessageRef &operator=(const MessageRef &) = delete;
    ~MessageRef() { sd_bus_message_unref(m); }
};

// Owns the strings sd-bus may allocate for an error. It must start as SD_BUS_ERROR_NULL, since
// sd-bus expects an unset error to fill in and the destructor frees whatever is there.
struct ErrorRef
{
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ErrorRef() = default;
    ErrorRef(const ErrorRef &) = delete;
    ErrorRef &operator=(const ErrorRef &) = delete;
    ~ErrorRef() { sd_bus_error_free(&e); }
};

// No handle exists yet when attaching fails, so the class name takes the place of the object in
// the error.
HostError notRunning(const QString &className, const QString &why)
{
    HostError e = HostError::notRunning(why);
    e.object = className;
    return e;
}
} // namespace

// A packed call together with the member description that finish() checks the reply against.
// memberInfo is borrowed and stays null when prepare() refuses the call; message is owned. The
// batch path fills in memberInfo alone, because there one message carries many calls.
struct DBusTransport::Prepared
{
    const MemberInfo *memberInfo = nullptr;
    sd_bus_message *message = nullptr;
    Prepared() = default;
    Prepared(const Prepared &) = delete;
    Prepared &operator=(const Prepared &) = delete;
    ~Prepared() { sd_bus_message_unref(message); }
};

DBusTransport::DBusTransport() : DBusTransport(Options{}) {}

// Opens no connection. The session bus is opened by createObject(), and until then refusal() turns
// calls away as not attached.
DBusTransport::DBusTransport(Options options) : m_options(options) {}

// The direct link goes first, then the session bus. Both closes flush what is still queued, and
// both accept a null bus.
DBusTransport::~DBusTransport()
{
    disconnect();
    sd_bus_flush_close_unref(m_bus);
}

// Drops the direct route, whether frames or peer D-Bus, and leaves the session bus and m_owner
// alone, so later calls travel over the bus again. Clearing m_peerAddress matters: createObject()
// compares it with the offered address to decide whether a link can be kept. Calling this with no
// link open is harmless.
void DBusTransport::disconnect()
{
    sd_bus_flush_close_unref(m_peer);
    m_peer = nullptr;
    m_frames.reset();
    m_peerAddress.clear();
}

namespace {
// The state of one asynchronous call. sd-bus holds its address as callback data, so it must not
// move while the slot lives; that is why it cannot be copied and why vectors of it are sized once.
// Releasing the slot in the destructor cancels the callback, so a late reply cannot write into a
// dead object.
struct Pending
{
    sd_bus_slot *slot = nullptr;
    sd_bus_message *reply = nullptr;
    bool done = false;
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

// Runs inside sd_bus_process() for normal and error replies alike; the waiting code tells them
// apart afterwards. The message is only lent for the length of the callback, hence the extra
// reference, which Pending releases.
int onReply(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    auto *p = static_cast<Pending *>(userdata);
    p->reply = sd_bus_message_ref(m);
    p->done = true;
    return 1;
}
} // namespace

// Attaches in order: check the class, open the session bus, call DirectAddress (which may start
// the host), note the owner, learn what the host supports, then choose a route. The preferred
// route is frames on the direct socket, then D-Bus on that socket, then the session bus. Once the
// host has answered, a failing direct route is not an error, since the bus still serves.
HostResult<Handle> DBusTransport::createObject(const QString &className)
{
    if (className != QLatin1String(ApplicationClass.data(), qsizetype(ApplicationClass.size())))
        return notRunning(className,
                          QStringLiteral("no host registers the class \"%1\"").arg(className));

    // Each attach starts afresh: a host that went away may have been started again since.
    m_gone = false;
    // Emptied before the attempt, so a failed attach does not leave the previous host's unique
    // name behind.
    m_owner.clear();
    // A session bus that has closed since the last attach cannot be reused; it is dropped here and
    // opened again below.
    if (m_bus && sd_bus_is_open(m_bus) <= 0) {
        sd_bus_flush_close_unref(m_bus);
        m_bus = nullptr;
    }
    if (!m_bus) {
        if (int r = sd_bus_open_user(&m_bus); r < 0) {
            m_bus = nullptr;
            disconnect();
            return notRunning(className,
                              QStringLiteral("no session bus: %1").arg(dbus::errnoText(r)));
        }
    }

    // The first call carries the bus's auto-start flag: it starts the host when none runs.
    const std::string name(ApplicationClass);
    // Must outlive the reads below: the address string points into this message until it is
    // copied.
    MessageRef reply;
    ErrorRef error;
    int r = 0;
    if (m_whileWaiting) {
        // A host that owns the name but does not answer keeps the window waiting here too.
        MessageRef call;
        r = sd_bus_message_new_method_call(m_bus, &call.m, name.c_str(), ControlPath,
                                           ControlInterface, "DirectAddress");
        if (r >= 0)
            r = callWaiting(m_bus, call.m, &error.e, &reply.m);
        // callWaiting() returns a bare -ETIMEDOUT when its own deadline passes, with no D-Bus
        // error set. That means the host was silent, and is reported as Timeout; a timeout that
        // comes with a named error goes through the general failure path below.
        if (r == -ETIMEDOUT && !sd_bus_error_is_set(&error.e)) {
            disconnect();
            return HostError::make(HostErrorCode::Timeout, QString(),
                                   QStringLiteral("DirectAddress"),
                                   QStringLiteral("the host took its name but gave no answer"));
        }
    } else {
        // Without a waiting hook the call simply blocks, for sd-bus's default timeout and not
        // m_options.timeout.
        r = sd_bus_call_method(m_bus, name.c_str(), ControlPath, ControlInterface, "DirectAddress",
                               &error.e, &reply.m, "");
    }
    if (r < 0) {
        disconnect();
        // The bus's own message, without the error's name: the user reads it.
        QString why = error.e.message ? QString::fromUtf8(error.e.message) : QString();
        // The bus answers ServiceUnknown when nobody owns the name and no activation file provides
        // it, so this wording replaces the bus's own message.
        if (sd_bus_error_has_name(&error.e, SD_BUS_ERROR_SERVICE_UNKNOWN))
            why = QStringLiteral("no Tralvex service is installed on the session bus");
        else if (why.isEmpty())
            why = dbus::errnoText(r);
        // A lost session bus is released at once, so the next attach opens a new one. After other
        // failures the bus connection is kept.
        if (isConnectionLoss(r)) {
            sd_bus_flush_close_unref(m_bus);
            m_bus = nullptr;
        }
        return notRunning(className, why);
    }
    const char *address = nullptr;
    // An answer without a leading string counts as a failed attach, even though some process did
    // reply. An empty string is valid and means that no direct socket is offered.
    if (sd_bus_message_read_basic(reply.m, 's', &address) <= 0 || !address) {
        disconnect();
        return notRunning(className,
                          QStringLiteral("the host gave no valid answer when attaching"));
    }
    // The sender is the host's unique name. Addressing later calls to it ties them to this very
    // process, so another one that takes over the well-known name does not receive them. The
    // well-known name is the fallback when the message carries no sender.
    if (const char *sender = sd_bus_message_get_sender(reply.m))
        m_owner = sender;
    else
        m_owner = QByteArray(name.c_str());

    const Handle application(QByteArray(ApplicationPath.data(), qsizetype(ApplicationPath.size())));
    // Needs m_owner from above, and must run before the route is chosen because it sets m_batch
    // and m_framesOffered.
    learnBatch();
    const QByteArray offered(address);
    // Also closes a link left from an earlier attach, so that calls do not keep going to a socket
    // this host no longer offers.
    if (!m_options.direct || offered.isEmpty()) {
        disconnect();
        return application;
    }
    // Frames need three things: a host with the known batch version, its offer of the known frame
    // version, and the option switched on.
    const bool wantFrames = m_batch && m_framesOffered && m_options.frames;
    // Attaching again to the same host keeps the open link, but only if it is of the wanted kind.
    // When frames are wanted and an earlier attach had to settle for peer D-Bus, this does not
    // match and frames are tried again.
    if (offered == m_peerAddress &&
        (wantFrames ? m_frames && m_frames->isOpen() : m_peer && sd_bus_is_open(m_peer) > 0))
        return application;

    disconnect();
    if (wantFrames) {
        // Otherwise the direct socket serves in D-Bus, and failing that the bus.
        QString why;
        m_frames = FrameLink::open(offered, m_options.timeout, &why);
        if (m_frames) {
            m_peerAddress = offered;
            return application;
        }
    }
    // A private connection for the direct socket. It is not marked as a bus client, so starting it
    // sends no Hello and it has no unique name; messages on it need no destination.
    sd_bus *peer = nullptr;
    r = sd_bus_new(&peer);
    if (r >= 0)
        r = sd_bus_set_address(peer, offered.constData());
    if (r >= 0)
        r = sd_bus_start(peer);
    if (r >= 0) {
        // Proves the socket answers before every call is sent there; otherwise the bus serves.
        ErrorRef pingError;
        r = sd_bus_call_method(peer, nullptr, "/Application", "org.freedesktop.DBus.Peer", "Ping",
                               &pingError.e, nullptr, "");
    }
    // A socket that cannot be reached or does not answer the ping is dropped without failing the
    // attach. m_peerAddress stays empty, so the next attach tries the socket again.
    if (r < 0) {
        sd_bus_flush_close_unref(peer);
    } else {
        // Ownership passes to the transport here; disconnect() releases it.
        m_peer = peer;
        m_peerAddress = offered;
    }
    return application;
}

HostResult<Value> DBusTransport::notAttached(const Call &call) const
{
    return HostError::make(HostErrorCode::NotRunning, call,
                           QStringLiteral("no application object was created"));
}

// Builds the HostGone error and also sets m_gone, which makes refusal() turn away later calls
// without sending them, until createObject() clears it. Losses found while calling must go through
// here, or the following calls would run into the dead connection again.
HostError DBusTransport::goneFrom(const Call &call, QString detail)
{
    m_gone = true;
    return HostError::gone(call, std::move(detail));
}

// What ends a call before it is sent.
std::optional<HostError> DBusTransport::refusal(const Call &call)
{
    // The empty object is reported first only while attached. After a loss, or before attaching,
    // the call falls through so that the more basic reason is given.
    if (!m_gone && m_bus && call.object.isEmpty())
        return HostError::staleObject(call, QStringLiteral("called on an empty object"));
    const std::string_view path(call.object.path().constData(),
                                std::size_t(call.object.path().size()));
    return refusal(call, kindOfPath(path));
}

// Takes the object's kind as an argument, so invokeFrames() can check a call whose object is not
// known yet by passing the kind its member belongs to. The order sets which reason wins: gone,
// then not attached, then whatever checkCall() finds in the call itself.
std::optional<HostError> DBusTransport::refusal(const Call &call,
                                                std::optional<ObjectKind> objectKind)
{
    if (m_gone)
        return HostError::gone(call, QStringLiteral("the host went away earlier"));
    if (!m_bus)
        return notAttached(call).error();
    return checkCall(call, objectKind);
}

// Checks the call and packs it for the current route. Returns an error when the call must not be
// sent, else nothing, with p.message ready to send. On a failure part way p may hold a half-built
// message, which its destructor releases.
std::optional<HostError> DBusTransport::prepare(const Call &call, Prepared &p)
{
    if (auto refused = refusal(call))
        return refused;
    p.memberInfo = &call.info();
    const std::string_view kind = kindName(p.memberInfo->kind);
    const QByteArray member(p.memberInfo->name.data(), qsizetype(p.memberInfo->name.size()));

    sd_bus *bus = m_peer ? m_peer : m_bus;
    // On the direct socket there is no bus daemon to route by name, so the destination is null; on
    // the session bus it is the host's unique name.
    const char *destination = m_peer ? nullptr : m_owner.constData();
    const std::string iface = dbus::interfaceOf(kind);
    const QByteArray pathZ = call.object.path();
    int r = 0;
    if (call.kind == CallKind::Method) {
        r = sd_bus_message_new_method_call(bus, &p.message, destination, pathZ.constData(),
                                           iface.c_str(), member.constData());
        if (r >= 0)
            r = dbus::appendValues(p.message, p.memberInfo->in, call.args);
    } else {
        // Property access is a call on the standard Properties interface, so the member's own
        // interface and name travel as the first two arguments.
        r = sd_bus_message_new_method_call(bus, &p.message, destination, pathZ.constData(),
                                           PropertiesInterface,
                                           call.kind == CallKind::PropertyGet ? "Get" : "Set");
        if (r >= 0)
            r = sd_bus_message_append(p.message, "ss", iface.c_str(), member.constData());
        if (r >= 0 && call.kind == CallKind::PropertySet) {
            // Set takes its value inside a variant. The container is opened with the member's
            // declared type, so the value has to be packed as exactly that type.
            const std::string type(p.memberInfo->out);
            r = sd_bus_message_open_container(p.message, 'v', type.c_str());
            if (r >= 0)
                r = dbus::appendValue(p.message, p.memberInfo->out, call.args.first());
            if (r >= 0)
                r = sd_bus_message_close_container(p.message);
        }
    }
    // Only attaching may start a host: a call to a host that has gone must not start a new one.
    if (r >= 0 && !m_peer)
        r = sd_bus_message_set_auto_start(p.message, 0);
    if (r < 0) {
        if (isConnectionLoss(r))
            return goneFrom(call, dbus::errnoText(r));
        return HostError::badArguments(
            call, QStringLiteral("could not be packed: %1").arg(dbus::errnoText(r)));
    }
    return std::nullopt;
}

// Turns the outcome of one call into a result. A negative r is a failure, with error giving the
// named D-Bus error if there was one, and reply is not touched then. Otherwise reply must be a
// normal answer read from its start. The checks run from most to least specific: lost connection,
// named error, timeout, other errno.
HostResult<Value> DBusTransport::finish(const Call &call, const Prepared &p, sd_bus_message *reply,
                                        int r, const sd_bus_error *error)
{
    if (r < 0) {
        if (isConnectionLoss(r))
            return goneFrom(call, dbus::errnoText(r));
        if (error && sd_bus_error_is_set(error)) {
            const std::optional<HostErrorCode> code = dbus::codeOfErrorName(error->name);
            const QString detail = errorText(error);
            // An error name with no matching code becomes a general failure that keeps the name
            // and message as its detail.
            if (!code)
                return HostError::failed(call, detail);
            // The host's fate can also arrive as an error reply; it must set m_gone just as a
            // broken connection does.
            if (*code == HostErrorCode::HostGone)
                return goneFrom(call, detail);
            // The host's text stays in the detail; the user reads our own sentence for the code.
            return HostError::make(*code, call, detail);
        }
        if (r == -ETIMEDOUT)
            return HostError::timeout(call);
        return HostError::failed(call, dbus::errnoText(r));
    }

    // What the whole reply must look like. For a member of type "s", a Get answers "v" with the
    // string inside, a Set answers nothing, and a method returning a string answers "s" directly.
    const std::string expected = call.kind == CallKind::PropertyGet ? std::string("v")
                                 : call.kind == CallKind::PropertySet
                                     ? std::string()
                                     : std::string(p.memberInfo->out);
    if (sd_bus_message_has_signature(reply, expected.c_str()) <= 0) {
        const char *got = sd_bus_message_get_signature(reply, 1);
        return HostError::wrongReplyType(
            call, QStringLiteral("reply of signature \"%1\", expected \"%2\"")
                      .arg(QString::fromLatin1(got ? got : ""), QString::fromStdString(expected)));
    }
    // With the signature already matched, an empty one means there is nothing to read.
    if (call.kind == CallKind::PropertySet || expected.empty())
        return Value(Empty{});
    if (call.kind == CallKind::PropertyGet) {
        const std::string type(p.memberInfo->out);
        // The outer signature says only "v", so the type inside is checked by entering the variant
        // with the expected one. On a mismatch the cursor has not moved, and peeking gives the
        // actual type for the message.
        if (sd_bus_message_enter_container(reply, 'v', type.c_str()) <= 0) {
            const char *contents = nullptr;
            sd_bus_message_peek_type(reply, nullptr, &contents);
            return HostError::wrongReplyType(
                call, QStringLiteral("property of type \"%1\", expected \"%2\"")
                          .arg(QString::fromLatin1(contents ? contents : ""),
                               QString::fromStdString(type)));
        }
    }
    Value v;
    if (int rr = dbus::readValue(reply, p.memberInfo->out, v); rr < 0)
        return HostError::wrongReplyType(
            call, QStringLiteral("unreadable reply: %1").arg(dbus::errnoText(rr)));
    return v;
}

// Picks the route for one call. Frames come first because their exchange runs the waiting hook
// itself. A lone call that takes its object from an earlier call has none to refer to, and
// invokeFrames() refuses it.
HostResult<Value> DBusTransport::invoke(const Call &call)
{
    // A call that may have to keep a window painted waits in slices instead of one block.
    if (m_frames)
        return std::move(invokeFrames(std::span<const Call>(&call, 1)).front());
    if (m_whileWaiting)
        return std::move(sendAndWait(std::span<const Call>(&call, 1)).front());
    Prepared p;
    if (auto e = prepare(call, p))
        return *e;
    sd_bus *bus = m_peer ? m_peer : m_bus;
    MessageRef reply;
    ErrorRef error;
    const int r = sd_bus_call(bus, p.message, toUsec(m_options.timeout), &error.e, &reply.m);
    return finish(call, p, reply.m, r, &error.e);
}

std::vector<HostResult<Value>> DBusTransport::invokeAll(std::span<const Call> calls)
{
    // In frames the host fills in the objects that come from earlier calls; otherwise the calls
    // go in runs that need no answer in between. A lone call on the bus stays a plain one.
    if (m_frames)
        return invokeFrames(calls);
    // Runs of two or more calls share a batch message if the host supports it, and are pipelined
    // otherwise. A run of one goes through invoke(), which is free to block or wait in slices.
    return inRuns(calls, [this](std::span<const Call> run) {
        if (run.size() > 1)
            return m_batch ? invokeBatch(run) : sendAndWait(run);
        std::vector<HostResult<Value>> one;
        one.push_back(invoke(run.front()));
        return one;
    });
}

// Returning 0 does not say that done() holds: the deadline may have passed first, so callers check
// their own state afterwards. Replies arrive through callbacks run by sd_bus_process(), which is
// what lets done() change.
int DBusTransport::waitUntil(sd_bus *bus, const std::function<bool()> &done, std::uint64_t timeout)
{
    const std::uint64_t started = nowUsec();
    const std::uint64_t deadline = started + timeout;
    constexpr std::uint64_t WaitSlice = 100000; // µs between runs of the waiting hook
    while (!done()) {
        int r = sd_bus_process(bus, nullptr);
        if (r < 0)
            return r;
        // sd-bus handled something and may have more queued. Looping without sleeping drains that
        // first and tests done() after each step; the deadline is looked at once nothing is left
        // to process.
        if (r > 0)
            continue;
        const std::uint64_t now = nowUsec();
        if (now >= deadline)
            break;
        const std::uint64_t waited = now - started;
        if (m_whileWaiting && waited >= WaitSlice)
            m_whileWaiting(std::chrono::milliseconds(waited / 1000u));
        // The slice ends at the next multiple of WaitSlice since the start, or at the deadline.
        const std::uint64_t sliceEnd =
            m_whileWaiting ? std::min(deadline, started + (waited / WaitSlice + 1) * WaitSlice)
                           : deadline;
        // The hook may have taken a while, so the clock is read again; otherwise the wait would
        // run past the deadline by the hook's own time. If the slice has already ended, the wait
        // below is 0 and merely polls.
        const std::uint64_t later = nowUsec();
        if (later >= deadline)
            break;
        r = sd_bus_wait(bus, sliceEnd > later ? sliceEnd - later : 0);
        if (r < 0)
            return r;
    }
    return 0;
}

// Does the work of sd_bus_call() while running the waiting hook. Returns 1 with a new reference in
// *reply that the caller must release, or a negative errno. On an error reply, error receives a
// copy; on the deadline it stays unset, which createObject() relies on.
int DBusTransport::callWaiting(sd_bus *bus, sd_bus_message *message, sd_bus_error *error,
                               sd_bus_message **reply)
{
    const std::uint64_t timeout = toUsec(m_options.timeout);
    Pending pending;
    // sd-bus's own timeout stays out of the way: the wait below decides.
    int r = sd_bus_call_async(bus, &pending.slot, message, onReply, &pending, timeout + 1000000u);
    if (r < 0)
        return r;
    // When this returns early, pending is destroyed on the way out and its slot cancels the
    // callback, so a reply that comes later is dropped.
    if (int lost = waitUntil(
            bus, [&] { return pending.done; }, timeout);
        lost < 0)
        return lost;
    if (!pending.done)
        return -ETIMEDOUT;
    if (const sd_bus_error *e = sd_bus_message_get_error(pending.reply)) {
        // Copied, because e points into a message that is released when pending goes out of scope.
        sd_bus_error_copy(error, e);
        return -sd_bus_message_get_errno(pending.reply);
    }
    *reply = sd_bus_message_ref(pending.reply);
    return 1;
}

// Pipelines the calls: all are sent, one deadline covers the lot, and then each outcome is turned
// into a result in the order of the calls. One call's failure does not stop the others from being
// sent, unless it showed the host to be gone, in which case prepare() refuses the rest.
std::vector<HostResult<Value>> DBusTransport::sendAndWait(std::span<const Call> calls)
{
    const std::size_t n = calls.size();
    std::vector<Prepared> prepared(n);
    std::vector<std::optional<HostError>> refused(n);
    // Sized once and not resized later: sd-bus keeps pointers to the elements until their slots
    // are released.
    std::vector<Pending> pending(n);
    sd_bus *bus = m_peer ? m_peer : m_bus;
    const std::uint64_t timeout = toUsec(m_options.timeout);

    // Send everything first; the host answers in order, so one wait covers the batch.
    for (std::size_t i = 0; i < n; ++i) {
        refused[i] = prepare(calls[i], prepared[i]);
        if (refused[i]) {
            // Marked done although nothing was sent, or the wait below would last until the
            // deadline for a reply that cannot come.
            pending[i].done = true;
            continue;
        }
        // sd-bus's own timeout stays out of the way: the deadline below decides.
        int r = sd_bus_call_async(bus, &pending[i].slot, prepared[i].message, onReply, &pending[i],
                                  timeout + 1000000u);
        if (r < 0) {
            pending[i].sendError = r;
            pending[i].done = true;
        }
    }

    auto allDone = [&] {
        for (const Pending &p : pending)
            if (!p.done)
                return false;
        return true;
    };
    const int lost = waitUntil(bus, allDone, timeout);

    std::vector<HostResult<Value>> results;
    results.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Call &call = calls[i];
        Pending &p = pending[i];
        if (refused[i]) {
            results.push_back(*refused[i]);
        } else if (p.sendError) {
            results.push_back(finish(call, prepared[i], nullptr, p.sendError, nullptr));
        } else if (!p.done) {
            // No reply came for this call. If the connection broke, or an earlier result in this
            // loop showed the host gone, it is HostGone; otherwise the time ran out. -ECONNRESET
            // stands in when there is no errno from the bus itself.
            if (lost || m_gone)
                results.push_back(goneFrom(call, dbus::errnoText(lost ? lost : -ECONNRESET)));
            else
                results.push_back(HostError::timeout(call));
        } else if (const sd_bus_error *e = sd_bus_message_get_error(p.reply)) {
            // An error reply is passed on as a negative errno together with the named error, the
            // same form a blocking sd_bus_call() gives, so finish() treats both alike.
            results.push_back(
                finish(call, prepared[i], nullptr, -sd_bus_message_get_errno(p.reply), e));
        } else {
            results.push_back(finish(call, prepared[i], p.reply, 1, nullptr));
        }
    }
    return results;
}

// --- calls that travel together

namespace {
// The results of calls sent together, each filled in by then.
std::vector<HostResult<Value>> collected(std::vector<std::optional<HostResult<Value>>> &results)
{
    std::vector<HostResult<Value>> out;
    out.reserve(results.size());
    for (auto &r : results)
        out.push_back(std::move(*r));
    return out;
}

// Skips the variants left in a result's array.
bool skipRest(sd_bus_message *m)
{
    // Returns true at the end of the array, and false when the next element cannot be read or is
    // not a variant. After false the cursor is in no known place and nothing more may be read from
    // the message.
    for (;;) {
        const int more = sd_bus_message_peek_type(m, nullptr, nullptr);
        if (more <= 0)
            return more == 0;
        if (sd_bus_message_skip(m, "v") < 0)
            return false;
    }
}
} // namespace

void DBusTransport::learnBatch()
{
    // The answers are kept per unique name. A restarted host has a new unique name and is asked
    // again, while attaching again to the same process costs no extra calls.
    if (m_owner == m_batchLearnt && !m_owner.isEmpty())
        return;
    m_batchLearnt = m_owner;
    m_batch = false;
    m_framesOffered = false;
    if (!m_options.batch)
        return;
    // A property of the batch interface, read once per host; 0 when the host does not have it.
    const auto property = [this](const char *name) {
        MessageRef reply;
        ErrorRef error;
        std::uint32_t value = 0;
        const int r =
            sd_bus_call_method(m_bus, m_owner.constData(), dbus::BatchPath, PropertiesInterface,
                               "Get", &error.e, &reply.m, "ss", dbus::BatchInterface, name);
        // An error, a value that is not a uint32 and a missing property all count as 0.
        if (r < 0 || sd_bus_message_read(reply.m, "v", "u", &value) <= 0)
            return std::uint32_t(0);
        return value;
    };
    // A host without the interface answers an error, and its calls are pipelined.
    m_batch = property(dbus::BatchVersionProperty) == dbus::BatchVersion;
    m_framesOffered = m_batch && m_options.frames && property("Frames") == frames::HighestVersion;
}

// Sends the calls as one message and spreads its one reply over them. Refused calls get their
// result at once and are left out, so sent maps the k-th result in the reply to its index in
// calls: with calls 0 to 3 and 1 refused, sent is 0, 2, 3.
std::vector<HostResult<Value>> DBusTransport::invokeBatch(std::span<const Call> calls)
{
    const std::size_t n = calls.size();
    std::vector<std::optional<HostResult<Value>>> results(n);
    std::vector<std::size_t> sent;
    sent.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (auto refused = refusal(calls[i]))
            results[i] = *refused;
        else
            sent.push_back(i);
    }

    auto collect = [&] { return collected(results); };
    if (sent.empty())
        return collect();

    sd_bus *bus = m_peer ? m_peer : m_bus;
    MessageRef request;
    int r =
        sd_bus_message_new_method_call(bus, &request.m, m_peer ? nullptr : m_owner.constData(),
                                       dbus::BatchPath, dbus::BatchInterface, dbus::BatchMethod);
    if (r >= 0)
        r = sd_bus_message_open_container(request.m, 'a', "(osyav)");
    // The loop stops at the first call that does not pack. The message is then abandoned, and all
    // calls in it get the error, since none was sent.
    for (std::size_t k = 0; r >= 0 && k < sent.size(); ++k)
        r = dbus::appendBatchCall(request.m, calls[sent[k]]);
    if (r >= 0)
        r = sd_bus_message_close_container(request.m);
    // As for a lone call: only attaching may start a host.
    if (r >= 0 && !m_peer)
        r = sd_bus_message_set_auto_start(request.m, 0);
    if (r < 0) {
        for (std::size_t i : sent)
            results[i] =
                isConnectionLoss(r)
                    ? goneFrom(calls[i], dbus::errnoText(r))
                    : HostError::badArguments(
                          calls[i],
                          QStringLiteral("could not be packed: %1").arg(dbus::errnoText(r)));
        return collect();
    }

    // Waited for as a lone call is: in slices where a window must stay painted.
    MessageRef answer;
    ErrorRef error;
    r = m_whileWaiting
            ? callWaiting(bus, request.m, &error.e, &answer.m)
            : sd_bus_call(bus, request.m, toUsec(m_options.timeout), &error.e, &answer.m);
    // finish() reads nothing but memberInfo here, and on a failure does not look at the reply.
    Prepared p;
    if (r < 0) {
        // The whole message failed: every call it carried shares the fate of a lone call.
        for (std::size_t i : sent) {
            p.memberInfo = &calls[i].info();
            results[i] = finish(calls[i], p, nullptr, r, &error.e);
        }
        return collect();
    }
    sd_bus_message *reply = answer.m;

    // One result per call, in order; the cursor is lost at the first that does not read.
    bool readable = sd_bus_message_has_signature(reply, dbus::BatchResultsSignature) > 0 &&
                    sd_bus_message_enter_container(reply, 'a', "(ssav)") > 0;
    for (std::size_t i : sent) {
        const Call &call = calls[i];
        // Once readable is false it stays false for the remaining calls. Results read before that
        // point are kept; the rest get WrongReplyType, because a misplaced cursor could hand one
        // call the answer of another.
        if (!readable || sd_bus_message_enter_container(reply, 'r', "ssav") <= 0) {
            readable = false;
            const char *got = sd_bus_message_get_signature(reply, 1);
            results[i] = HostError::wrongReplyType(
                call, QStringLiteral("batch reply of signature \"%1\" without this call's result")
                          .arg(QString::fromLatin1(got ? got : "")));
            continue;
        }
        const char *name = nullptr;
        const char *message = nullptr;
        if (sd_bus_message_read(reply, "ss", &name, &message) < 0 ||
            sd_bus_message_enter_container(reply, 'a', "v") <= 0) {
            readable = false;
            results[i] = HostError::wrongReplyType(call, QStringLiteral("unreadable batch result"));
            continue;
        }
        dbus::BatchResult got;
        got.errorName = name ? name : "";
        got.message = QString::fromUtf8(message ? message : "");
        const char *contents = nullptr;
        // A result that carries an error name has its values skipped, not read. For the others,
        // the type inside the first variant is peeked at before anything is entered.
        const int more =
            got.errorName.empty() ? sd_bus_message_peek_type(reply, nullptr, &contents) : 0;
        got.type = more > 0 && contents ? contents : "";
        const std::string expected =
            call.kind == CallKind::PropertySet ? std::string() : std::string(call.info().out);
        // A void member expects no variant at all, so more is 0 and the other branch runs, where
        // skipRest() finds the array already at its end.
        if (more > 0 && got.type == expected) {
            int rr = sd_bus_message_enter_container(reply, 'v', expected.c_str());
            if (rr > 0)
                rr = dbus::readValue(reply, expected, got.value);
            if (rr >= 0)
                rr = sd_bus_message_exit_container(reply);
            got.valueRead = rr >= 0;
            readable = got.valueRead;
        } else {
            readable = more >= 0 && skipRest(reply);
        }
        results[i] = resultOf(call, got);
        // Leaves the array and then the struct, to stand at the next call's result. Leaving the
        // array fails if values are left over; this call keeps its result, but the following ones
        // can no longer be read.
        if (readable)
            readable = sd_bus_message_exit_container(reply) >= 0 &&
                       sd_bus_message_exit_container(reply) >= 0;
    }
    return collect();
}

// Judges one result of a batch by the rules finish() applies to a lone reply, so callers see the
// same errors whichever way a call travelled.
HostResult<Value> DBusTransport::resultOf(const Call &call, const dbus::BatchResult &result)
{
    if (!result.errorName.empty()) {
        const QByteArray message = result.message.toUtf8();
        // Borrows both strings without copying them; result and message outlive the call to
        // finish() below.
        const sd_bus_error e =
            SD_BUS_ERROR_MAKE_CONST(result.errorName.c_str(), message.constData());
        Prepared p;
        p.memberInfo = &call.info();
        // -EIO is a plain failure that isConnectionLoss() does not match, so finish() goes on to
        // the error's name and decides by that.
        return finish(call, p, nullptr, -EIO, &e);
    }
    const std::string expected =
        call.kind == CallKind::PropertySet ? std::string() : std::string(call.info().out);
    if (result.type != expected)
        return HostError::wrongReplyType(
            call, QStringLiteral("reply of signature \"%1\", expected \"%2\"")
                      .arg(QString::fromStdString(result.type), QString::fromStdString(expected)));
    if (!result.valueRead)
        return HostError::wrongReplyType(call, QStringLiteral("unreadable reply"));
    if (expected.empty())
        return Value(Empty{});
    return result.value;
}

// The counterpart of resultOf() for frames. A frame carries a typed value with no D-Bus signature,
// so the value's kind is compared with the kind the member's signature calls for.
HostResult<Value> DBusTransport::resultOfFrame(const Call &call, const frames::FrameResult &got)
{
    if (got.error) {
        // Goes through goneFrom() so that m_gone is set, as it is on the D-Bus routes.
        if (*got.error == HostErrorCode::HostGone)
            return goneFrom(call, got.detail);
        return HostError::make(*got.error, call, got.detail);
    }
    const std::string_view expected =
        call.kind == CallKind::PropertySet ? std::string_view() : call.info().out;
    if (expected.empty()) {
        if (!std::holds_alternative<Empty>(got.value))
            return HostError::wrongReplyType(
                call, QStringLiteral("a %1 where none was due").arg(kindName(kindOf(got.value))));
        return Value(Empty{});
    }
    if (kindOfSignature(expected) != kindOf(got.value))
        return HostError::wrongReplyType(
            call, QStringLiteral("expected %1, got %2")
                      .arg(kindName(*kindOfSignature(expected)), kindName(kindOf(got.value))));
    return got.value;
}

// Sends all calls in one request, including those whose object is the result of an earlier call in
// the same span; the host resolves these by their place in the request. Refused calls are left
// out. Once the reply is in, the checks that needed the object are made here as well.
std::vector<HostResult<Value>> DBusTransport::invokeFrames(std::span<const Call> calls)
{
    const std::size_t n = calls.size();
    std::vector<std::optional<HostResult<Value>>> results(n);
    std::vector<std::size_t> sent;
    // Per call, its place in the request, for the calls that take their object from it.
    std::vector<std::optional<std::uint32_t>> placeOf(n);
    std::vector<frames::FrameCall> request;
    sent.reserve(n);
    request.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Call &call = calls[i];
        std::optional<std::uint32_t> from;
        if (call.objectFrom) {
            // Its object is known only to the host: the checks that need it are made there.
            const std::size_t k = *call.objectFrom;
            // A call may refer only to one before it, since the host works through them in order.
            // Call 2 naming call 2 or 3 is refused, and placeOf[k] is not read for it.
            if (k >= i)
                results[i] = HostError::badArguments(
                    call, QStringLiteral("takes its object from no earlier call"));
            else if (!placeOf[k])
                results[i] =
                    HostError::staleObject(call, QStringLiteral("called on an empty object"));
            else if (auto refused = refusal(call, call.info().kind))
                results[i] = *refused;
            // The host counts places in the request, not in calls. If call 0 is refused, call 1 is
            // sent at place 0, and a call 2 that takes its object from call 1 carries 0.
            from = k < i ? placeOf[k] : std::nullopt;
        } else if (auto refused = refusal(call)) {
            results[i] = *refused;
        }
        if (results[i])
            continue;
        // Set before the push, so it is the index this call is about to get in both sent and
        // request.
        placeOf[i] = std::uint32_t(sent.size());
        sent.push_back(i);
        request.push_back(frames::frameCallOf(call, from));
    }

    auto collect = [&] { return collected(results); };
    if (sent.empty())
        return collect();

    const std::uint32_t serial = m_frames->nextSerial();
    m_out.clear();
    frames::writeRequest(m_out, serial, request);
    // The serial ties the answer to this request; the link gets the waiting hook directly, so a
    // frame call needs no separate path for windows that must stay painted.
    const FrameLink::Exchanged answer =
        m_frames->exchange(m_out.data(), serial, m_options.timeout, m_whileWaiting);
    if (answer.outcome != FrameLink::Outcome::Answered) {
        const QString why = answer.error ? dbus::errnoText(answer.error)
                                         : QStringLiteral("the host closed its socket");
        // The whole exchange failed, so all sent calls share one outcome. A timeout leaves the
        // host attached; anything else marks it as gone.
        for (std::size_t i : sent)
            results[i] = answer.outcome == FrameLink::Outcome::TimedOut
                             ? HostError::timeout(calls[i])
                             : goneFrom(calls[i], why);
        return collect();
    }

    // One result per call, in order; a reply that does not read answers none of them.
    frames::Reader reply(answer.payload.constData(), std::size_t(answer.payload.size()));
    std::vector<frames::FrameResult> got;
    const bool readable = frames::readReply(reply, sent.size(), got);
    // Goes in the order of the calls, which the chained ones depend on: the result of the call
    // that supplies the object is already in results when it is looked up.
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const std::size_t i = sent[k];
        // A call whose object came from an earlier one answers as the same call sent with that
        // object would: the client's own refusals first, then the host's answer.
        HostResult<Call> call = calls[i];
        // Rebuilds the call with its real object, so that refusals and errors name that object. If
        // the earlier call failed or gave no usable object, the resulting error replaces whatever
        // the host answered.
        if (calls[i].objectFrom) {
            // Every earlier call has its result by now: refused, or read from the reply.
            call = withObject(calls[i], i, objectSource(calls[i], i, results));
            if (call)
                if (auto refused = refusal(*call))
                    call = *refused;
        }
        if (!call)
            results[i] = call.error();
        else if (!readable)
            results[i] = HostError::wrongReplyType(
                *call, QStringLiteral("a reply without this call's result"));
        else
            results[i] = resultOfFrame(*call, got[k]);
    }
    return collect();
}

// Returns a transport with default options that is not attached yet; the caller's first
// createObject() makes the connection.
std::shared_ptr<Transport> connectToHost()
{
    return std::make_shared<DBusTransport>();
}

} // namespace host
