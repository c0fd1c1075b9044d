// tralvex-sim-ctl: opens documents, sets the selection and reads the journal of a running
// tralvex-sim through its control object on the session bus. Its commands are the control
// table's: each sends one control call and prints its answer.
#include "controlmembers.h"

#include <systemd/sd-bus.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace {

using sim::control::Answer;
using sim::control::ControlInfo;

constexpr std::uint64_t TimeoutUs = 30'000'000;
// Opening a large STEP file takes the host as long as its reader needs, which grows with the file.
constexpr std::uint64_t OpenTimeoutUs = 30ull * 60 * 1'000'000;

std::string usage()
{
    std::string out = "Usage: tralvex-sim-ctl COMMAND [ARGUMENTS]\n"
                      "Drives a running tralvex-sim on the session bus.\n"
                      "\n"
                      "Commands:\n";
    for (const ControlInfo &c : sim::control::Controls) {
        if (!c.command)
            continue;
        std::string head = std::string("  ") + c.command + (*c.usage ? " " : "") + c.usage;
        // Two blanks at least between a command and its text, as between an option and its text.
        head.resize(std::max<std::size_t>(head.size() + 2, 19), ' ');
        out += head + c.help + "\n";
    }
    out += "  --help           show this text\n";
    return out;
}

int fail(const std::string &message)
{
    std::fprintf(stderr, "tralvex-sim-ctl: %s\n", message.c_str());
    return 1;
}

int usageError(const std::string &message)
{
    std::fprintf(stderr, "tralvex-sim-ctl: %s\n\n%s", message.c_str(), usage().c_str());
    return 2;
}

struct Bus
{
    sd_bus *bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

struct Message
{
    sd_bus_message *m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};

bool parseDouble(const char *text, double *out)
{
    const char *end = text + std::strlen(text);
    auto res = std::from_chars(text, end, *out);
    return res.ec == std::errc() && res.ptr == end;
}

// A relative file path is the caller's: make it absolute, as the host runs elsewhere. Host
// paths with a drive letter go as they are.
std::string hostArgument(const std::string &path)
{
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (drive || path.empty() || path[0] == '/')
        return path;
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.string();
}

// Appends the command's arguments by the member's signature; a missing optional one is "" or 0.
int appendArguments(sd_bus_message *m, const ControlInfo &c, int argc, char **args)
{
    for (int i = 0; c.in[i]; ++i) {
        int r = 0;
        if (c.in[i] == 's') {
            std::string text = i < argc ? args[i] : "";
            // Files are the caller's: named from where tralvex-sim-ctl runs.
            if (c.id == sim::control::Control::Open ||
                (c.id == sim::control::Control::Render && i == 1))
                text = hostArgument(text);
            r = sd_bus_message_append_basic(m, 's', text.c_str());
        } else {
            double d = 0;
            if (i < argc && !parseDouble(args[i], &d))
                return fail(std::string("not a number: ") + args[i]);
            r = sd_bus_message_append_basic(m, 'd', &d);
        }
        if (r < 0)
            return fail(std::string("cannot build the call: ") + std::strerror(-r));
    }
    return 0;
}

std::string callFailure(const ControlInfo &c, const sd_bus_error &error, int r)
{
    if (sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
        sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.NameHasNoOwner"))
        return "tralvex-sim is not running on the session bus";
    if (sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.NoReply") ||
        sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.TimedOut"))
        return std::string("tralvex-sim did not answer ") + c.name;
    return std::string(c.name) + " failed: " + (error.message ? error.message : std::strerror(-r));
}

int printAnswer(const ControlInfo &c, sd_bus_message *reply, const char *argument)
{
    switch (c.answer) {
    case Answer::None:
        return 0;
    case Answer::ErrorText:
    case Answer::Text: {
        const char *text = nullptr;
        if (sd_bus_message_read_basic(reply, 's', &text) < 0)
            return fail(std::string("unexpected answer to ") + c.name);
        if (c.answer == Answer::Text)
            return std::printf("%s\n", text), 0;
        return text && *text ? fail(text) : 0;
    }
    case Answer::Success: {
        int yes = 0;
        if (sd_bus_message_read_basic(reply, 'b', &yes) < 0)
            return fail(std::string("unexpected answer to ") + c.name);
        return yes ? 0 : fail(std::string(c.failure) + (argument ? argument : ""));
    }
    case Answer::Pages: // read by printPages
    case Answer::Lines: {
        // Printed as they are read: a long journal never waits on a growing buffer.
        int r = sd_bus_message_enter_container(reply, 'a', "s");
        const char *line = nullptr;
        while (r > 0 && (r = sd_bus_message_read_basic(reply, 's', &line)) > 0)
            std::fputs(line, stdout), std::fputc('\n', stdout);
        if (r < 0)
            return fail(std::string("unexpected answer: ") + std::strerror(-r));
        return 0;
    }
    }
    return 0;
}

// Reads a paged member page by page, printing each as it comes: the work stays linear in the
// length, and no message comes near the bus's limits.
int printPages(sd_bus *bus, const ControlInfo &c)
{
    std::uint64_t offset = 0;
    for (;;) {
        Message call;
        int r = sd_bus_message_new_method_call(bus, &call.m, sim::control::Service,
                                               sim::control::Path, sim::control::Interface, c.name);
        if (r >= 0)
            sd_bus_message_set_auto_start(call.m, c.autoStart ? 1 : 0);
        if (r >= 0)
            r = sd_bus_message_append(call.m, "tu", offset, sim::control::PageLines);
        if (r < 0)
            return fail(std::string("cannot build the call: ") + std::strerror(-r));
        sd_bus_error error = SD_BUS_ERROR_NULL;
        Message reply;
        r = sd_bus_call(bus, call.m, TimeoutUs, &error, &reply.m);
        if (r < 0) {
            const std::string why = callFailure(c, error, r);
            sd_bus_error_free(&error);
            return fail(why);
        }
        sd_bus_error_free(&error);
        std::uint64_t total = 0;
        r = sd_bus_message_read_basic(reply.m, 't', &total);
        if (r > 0)
            r = sd_bus_message_enter_container(reply.m, 'a', "s");
        std::uint64_t got = 0;
        const char *line = nullptr;
        while (r > 0 && (r = sd_bus_message_read_basic(reply.m, 's', &line)) > 0) {
            std::fputs(line, stdout);
            std::fputc('\n', stdout);
            ++got;
        }
        if (r < 0)
            return fail(std::string("unexpected answer: ") + std::strerror(-r));
        offset += got;
        if (got == 0 || offset >= total)
            return std::fflush(stdout) == 0 ? 0 : fail("cannot write the output");
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return std::fputs(usage().c_str(), stderr), 2;
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    const ControlInfo *c = sim::control::findCommand(command);
    if (!c)
        return usageError("unknown command \"" + command + "\"");
    const int given = argc - 2;
    if (given < c->minArgs || given > sim::control::maxArgs(*c))
        return usageError("wrong number of arguments for " + command);

    Bus bus;
    int r = sd_bus_open_user(&bus.bus);
    if (r < 0)
        return fail(std::string("cannot reach the session bus: ") + std::strerror(-r));

    if (c->answer == Answer::Pages)
        return printPages(bus.bus, *c);

    Message call;
    r = sd_bus_message_new_method_call(bus.bus, &call.m, sim::control::Service, sim::control::Path,
                                       sim::control::Interface, c->name);
    if (r < 0)
        return fail(std::string("cannot build the call: ") + std::strerror(-r));
    // Queries must not start a host that is not running: they would only see an empty one.
    sd_bus_message_set_auto_start(call.m, c->autoStart ? 1 : 0);
    if (int status = appendArguments(call.m, *c, given, argv + 2))
        return status;

    sd_bus_error error = SD_BUS_ERROR_NULL;
    Message reply;
    const bool opening = std::strcmp(c->name, "Open") == 0;
    r = sd_bus_call(bus.bus, call.m, opening ? OpenTimeoutUs : TimeoutUs, &error, &reply.m);
    if (r < 0) {
        const std::string why = callFailure(*c, error, r);
        sd_bus_error_free(&error);
        return fail(why);
    }
    sd_bus_error_free(&error);
    return printAnswer(*c, reply.m, given > 0 ? argv[2] : nullptr);
}
