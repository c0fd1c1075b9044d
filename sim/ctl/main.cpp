// tralvex-sim-ctl: opens documents, sets the selection and reads the journal of a running
// tralvex-sim through its "/Control" object on the session bus.
#include <systemd/sd-bus.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr const char *Service = "Tralvex.Application";
constexpr const char *ControlPath = "/Control";
constexpr const char *ControlInterface = "Tralvex.Control";
constexpr std::uint64_t TimeoutUs = 30'000'000;

const char *const Usage =
    "Usage: tralvex-sim-ctl COMMAND [ARGUMENTS]\n"
    "Drives a running tralvex-sim on the session bus.\n"
    "\n"
    "Commands:\n"
    "  open FILE        open a document (C:\\tralvex\\... or a file path) and make it active;\n"
    "                   starts the host when the bus can activate it\n"
    "  activate TITLE   make the open document of that title (file name) active\n"
    "  select X Y Z     select that point in the active document\n"
    "  clear            clear the active document's selection\n"
    "  docs             list the open documents (\"*\" marks the active one)\n"
    "  features [TITLE] list the features of a document (the active one by default)\n"
    "  entities [TITLE] list the sketch entities of a document (the active one by default)\n"
    "  journal          list every automation call the host received, in order\n"
    "  messages         list the texts the host showed to the user\n"
    "  quit             end the host\n"
    "  --help           show this text\n";

int fail(const std::string &message)
{
    std::fprintf(stderr, "tralvex-sim-ctl: %s\n", message.c_str());
    return 1;
}

struct Bus
{
    sd_bus *bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

// Calls one control method. Returns 0 and fills *reply, or prints why it failed and returns 1.
int callControl(sd_bus *bus, const char *method, bool autoStart, sd_bus_message **reply,
                const char *types = nullptr, const std::vector<std::string> &strings = {},
                const double *point = nullptr)
{
    sd_bus_message *m = nullptr;
    int r = sd_bus_message_new_method_call(bus, &m, Service, ControlPath, ControlInterface, method);
    if (r < 0)
        return fail(std::string("cannot build the call: ") + std::strerror(-r));
    // Queries must not start a host that is not running: they would only see an empty one.
    sd_bus_message_set_auto_start(m, autoStart ? 1 : 0);
    if (types && std::string_view(types) == "s")
        r = sd_bus_message_append(m, "s", strings.at(0).c_str());
    else if (types && std::string_view(types) == "ddd")
        r = sd_bus_message_append(m, "ddd", point[0], point[1], point[2]);
    if (r < 0) {
        sd_bus_message_unref(m);
        return fail(std::string("cannot build the call: ") + std::strerror(-r));
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    r = sd_bus_call(bus, m, TimeoutUs, &error, reply);
    sd_bus_message_unref(m);
    if (r < 0) {
        std::string why;
        if (sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
            sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.NameHasNoOwner"))
            why = "tralvex-sim is not running on the session bus";
        else if (sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.NoReply") ||
                 sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.TimedOut"))
            why = std::string("tralvex-sim did not answer ") + method;
        else
            why = std::string(method) +
                  " failed: " + (error.message ? error.message : std::strerror(-r));
        sd_bus_error_free(&error);
        return fail(why);
    }
    sd_bus_error_free(&error);
    return 0;
}

int printLines(sd_bus_message *reply)
{
    char **lines = nullptr;
    int r = sd_bus_message_read_strv(reply, &lines);
    if (r < 0)
        return fail(std::string("unexpected answer: ") + std::strerror(-r));
    for (char **l = lines; l && *l; ++l) {
        std::printf("%s\n", *l);
        std::free(*l);
    }
    std::free(lines);
    return 0;
}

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

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return std::fputs(Usage, stderr), 2;
    const std::string command = argv[1];
    const int extra = argc - 2;
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(Usage, stdout);
        return 0;
    }
    auto wrongCount = [&] {
        std::fprintf(stderr, "tralvex-sim-ctl: wrong number of arguments for %s\n\n%s",
                     command.c_str(), Usage);
        return 2;
    };

    struct Subcommand
    {
        const char *name;
        const char *method;
        int minArgs, maxArgs;
    };
    static const Subcommand subcommands[] = {
        {"open", "Open", 1, 1},
        {"activate", "Activate", 1, 1},
        {"select", "SelectPoint", 3, 3},
        {"clear", "ClearSelection", 0, 0},
        {"docs", "ListDocuments", 0, 0},
        {"features", "ListFeatures", 0, 1},
        {"entities", "ListEntities", 0, 1},
        {"journal", "Journal", 0, 0},
        {"messages", "Messages", 0, 0},
        {"quit", "Quit", 0, 0},
    };
    const Subcommand *subcommand = nullptr;
    for (const Subcommand &s : subcommands)
        if (command == s.name)
            subcommand = &s;
    if (!subcommand) {
        std::fprintf(stderr, "tralvex-sim-ctl: unknown command \"%s\"\n\n%s", command.c_str(),
                     Usage);
        return 2;
    }
    if (extra < subcommand->minArgs || extra > subcommand->maxArgs)
        return wrongCount();

    double point[3] = {};
    if (command == "select") {
        for (int i = 0; i < 3; ++i)
            if (!parseDouble(argv[2 + i], &point[i]))
                return fail(std::string("not a number: ") + argv[2 + i]);
    }

    Bus bus;
    int r = sd_bus_open_user(&bus.bus);
    if (r < 0)
        return fail(std::string("cannot reach the session bus: ") + std::strerror(-r));

    sd_bus_message *reply = nullptr;
    int status = 0;
    if (command == "open") {
        status =
            callControl(bus.bus, subcommand->method, true, &reply, "s", {hostArgument(argv[2])});
        if (status == 0) {
            const char *error = nullptr;
            if (sd_bus_message_read(reply, "s", &error) < 0)
                status = fail("unexpected answer to Open");
            else if (error && *error)
                status = fail(error);
        }
    } else if (command == "activate") {
        status = callControl(bus.bus, subcommand->method, false, &reply, "s", {argv[2]});
        if (status == 0) {
            int found = 0;
            if (sd_bus_message_read(reply, "b", &found) < 0)
                status = fail("unexpected answer to Activate");
            else if (!found)
                status = fail(std::string("no open document is titled ") + argv[2]);
        }
    } else if (command == "select") {
        status = callControl(bus.bus, subcommand->method, false, &reply, "ddd", {}, point);
    } else if (command == "features" || command == "entities") {
        status =
            callControl(bus.bus, subcommand->method, false, &reply, "s", {extra ? argv[2] : ""});
        if (status == 0)
            status = printLines(reply);
    } else if (command == "docs" || command == "journal" || command == "messages") {
        status = callControl(bus.bus, subcommand->method, false, &reply);
        if (status == 0)
            status = printLines(reply);
    } else {
        status = callControl(bus.bus, subcommand->method, false, &reply);
    }
    sd_bus_message_unref(reply);
    return status;
}
