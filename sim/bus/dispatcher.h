// The published interfaces of the stand-in host on D-Bus: their vtables, and for every call one
// check and one object lookup before it reaches the SimHost.
#pragma once

#include "dbusvalue.h"
#include "members.h"
#include "simhost.h"

#include <QString>

#include <array>
#include <deque>
#include <functional>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace sim {

// "/Application" and one fallback vtable per object kind ("/Document", "/Component", ...) covering
// every path under it; each member's handler is bound to its member by its vtable row. A call is
// checked once (by the SimHost, with the member table) and its object looked up once (by the
// SimHost); the filter only journals the calls sd-bus refuses before any handler runs. Calls reach
// the SimHost in the order they arrive.
class Dispatcher
{
  public:
    // The most body bytes a reply to that message may take; array: for one array.
    using Budget = std::function<std::size_t(sd_bus_message *, bool array)>;

    Dispatcher(SimHost &host, Budget budget);
    Dispatcher(const Dispatcher &) = delete;
    Dispatcher &operator=(const Dispatcher &) = delete;

    // Registers the published objects and the journal's filter on bus.
    int registerObjects(sd_bus *bus);

  private:
    struct Vtable
    {
        std::string prefix; // object path or fallback prefix
        std::string interface;
        bool fallback = false;
        std::vector<sd_bus_vtable> entries;
    };

    void buildVtables();

    static int onFilter(sd_bus_message *m, void *userdata, sd_bus_error *error);
    static int onMethod(sd_bus_message *m, void *userdata, sd_bus_error *error);
    static int onGet(sd_bus *bus, const char *path, const char *interface, const char *property,
                     sd_bus_message *reply, void *userdata, sd_bus_error *error);
    static int onSet(sd_bus *bus, const char *path, const char *interface, const char *property,
                     sd_bus_message *value, void *userdata, sd_bus_error *error);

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
};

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
