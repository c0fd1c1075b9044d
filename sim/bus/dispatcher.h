// The published interfaces of the stand-in host on D-Bus: their vtables, and for every call one
// check and one object lookup before it reaches the SimHost.
#pragma once

#include "dbusvalue.h"
#include "frames.h"
#include "members.h"
#include "simhost.h"

#include <QString>

#include <array>
#include <cerrno>
#include <deque>
#include <functional>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace sim {

// "/Application" and one fallback vtable per object kind ("/Document", "/Component", ...) covering
// every path under it; each member's handler is bound to its member by its vtable row. A call is
// checked once (by the SimHost, with the member table) and its object looked up once (by the
// SimHost); the filter only journals the calls sd-bus refuses before any handler runs. The same
// vtables serve the session bus and every direct D-Bus peer; calls reach the SimHost in the order
// they arrive. The batch interface on "/Application" (host::dbus::BatchInterface) runs calls sent
// together in one message through the same checks.
class Dispatcher
{
  public:
    // The most body bytes a reply to that message may take; array: for one array.
    using Budget = std::function<std::size_t(sd_bus_message *, bool array)>;

    Dispatcher(SimHost &host, Budget budget);
    Dispatcher(const Dispatcher &) = delete;
    Dispatcher &operator=(const Dispatcher &) = delete;

    void setBatchOffered(bool offered) { m_batchOffered = offered; }
    bool batchOffered() const { return m_batchOffered; }

    // Registers the published objects and the journal's filter on bus.
    int registerObjects(sd_bus *bus);

  private:
    struct Vtable
    {
        std::string prefix; // object path or fallback prefix
        std::string interface;
        bool fallback = false;
        bool batch = false; // registered only while the batch is offered
        std::vector<sd_bus_vtable> entries;
    };

    void buildVtables();

    static int onFilter(sd_bus_message *m, void *userdata, sd_bus_error *error);
    static int onMethod(sd_bus_message *m, void *userdata, sd_bus_error *error);
    static int onGet(sd_bus *bus, const char *path, const char *interface, const char *property,
                     sd_bus_message *reply, void *userdata, sd_bus_error *error);
    static int onSet(sd_bus *bus, const char *path, const char *interface, const char *property,
                     sd_bus_message *value, void *userdata, sd_bus_error *error);
    static int onBatch(sd_bus_message *m, void *userdata, sd_bus_error *error);
    static int onBatchVersion(sd_bus *bus, const char *path, const char *interface,
                              const char *property, sd_bus_message *reply, void *userdata,
                              sd_bus_error *error);
    static int onFramesVersion(sd_bus *bus, const char *path, const char *interface,
                               const char *property, sd_bus_message *reply, void *userdata,
                               sd_bus_error *error);

    // What a member's handlers are given: sd-bus moves the vtable's userdata (the first slot) on
    // by the member's offset, so a handler knows its member without looking up its name.
    struct Slot
    {
        Dispatcher *dispatcher = nullptr;
        const host::MemberInfo *member = nullptr;
    };

    SimHost &m_host;
    Budget m_budget;
    std::array<Slot, host::MemberCount> m_slots{};
    std::vector<Vtable> m_vtables;
    std::deque<std::string> m_strings; // names and signatures the vtables point into
    bool m_batchOffered = true;
};

// One call sent together with others, refused as the bus refuses a lone call before it reaches the
// host, or run by the host. A refused method call is journaled as the bus layer journals a lone one
// it refuses.
host::HostResult<host::Value> runBatched(SimHost &host, const host::dbus::BatchCall &in,
                                         const host::MemberInfo *&memberInfo);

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

// Helpers the D-Bus layers share.
namespace vtables {
// The names sd-bus expects: each followed by a NUL, inputs then outputs.
std::string packedNames(std::string_view blankSeparated, std::size_t count, const char *fallback);
std::size_t countTypes(std::string_view signature);
sd_bus_vtable start();
sd_bus_vtable end();
sd_bus_vtable method(const char *member, const char *in, const char *out, const char *names,
                     sd_bus_message_handler_t handler);
} // namespace vtables

// The bytes of text in UTF-8.
std::size_t utf8Size(const QString &text);

} // namespace sim
