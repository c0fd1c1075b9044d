// The session bus's own floor under the BOM walk: per component a Name call answered with a short
// string and a GetChildren call answered with 10 object paths, between two raw sd-bus connections
// through the daemon, with no Tralvex code on either side.
#pragma once

#include <systemd/sd-bus.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace busfloor {

constexpr const char *Name = "Tralvex.BenchFloor";
constexpr const char *Interface = "Tralvex.BenchFloor";
constexpr const char *Path = "/Component/123";
constexpr const char *ComponentName = "Bench/C123";
constexpr const char *Children[] = {
    "/Component/1231", "/Component/1232", "/Component/1233", "/Component/1234", "/Component/1235",
    "/Component/1236", "/Component/1237", "/Component/1238", "/Component/1239", "/Component/1240",
};
// Long enough for a loaded machine, short enough that a lost reply ends the row.
constexpr std::uint64_t ReplyWaitUsec = 10000000;

inline int onName(sd_bus_message *m, void *, sd_bus_error *)
{
    return sd_bus_reply_method_return(m, "s", ComponentName);
}

inline int onGetChildren(sd_bus_message *m, void *, sd_bus_error *)
{
    sd_bus_message *reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "o");
    for (const char *child : Children)
        if (r >= 0)
            r = sd_bus_message_append_basic(reply, 'o', child);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// The echo server of the forked child: takes the name once its object answers, tells the parent
// on `ready`, then serves until the parent or the daemon goes away.
[[noreturn]] inline void serve(pid_t parent, int ready)
{
    // Ends with the parent, however the parent ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(0);
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Name", "", "s", onName, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetChildren", "", "ao", onGetChildren, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus *bus = nullptr;
    if (sd_bus_open_user(&bus) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, Path, Interface, vtable, nullptr) < 0 ||
        sd_bus_request_name(bus, Name, 0) < 0)
        _exit(1);
    const char yes = 1;
    if (write(ready, &yes, 1) != 1)
        _exit(1);
    close(ready);
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0)
            _exit(0);
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0)
            _exit(0);
    }
}

// Reads a reply as the walk would: the name, or every child's path.
inline bool readReply(sd_bus_message *m, bool name)
{
    if (sd_bus_message_is_method_error(m, nullptr))
        return false;
    const char *text = nullptr;
    if (name)
        return sd_bus_message_read(m, "s", &text) > 0;
    if (sd_bus_message_enter_container(m, 'a', "o") <= 0)
        return false;
    int r = 0;
    while ((r = sd_bus_message_read_basic(m, 'o', &text)) > 0) {
    }
    return r == 0 && sd_bus_message_exit_container(m) >= 0;
}

// The calls sent and not answered yet.
struct Replies
{
    std::size_t waiting = 0;
    bool failed = false;
};

template <bool IsName> int onReply(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    auto *replies = static_cast<Replies *>(userdata);
    --replies->waiting;
    if (!readReply(m, IsName))
        replies->failed = true;
    return 1;
}

} // namespace busfloor

// The floor server in a child process on the session bus of this process's environment, and a
// connection of this process to it. The child ends with stop(), the destructor, or this process.
class BusFloor
{
  public:
    BusFloor() = default;
    BusFloor(const BusFloor &) = delete;
    BusFloor &operator=(const BusFloor &) = delete;
    ~BusFloor() { stop(); }

    // Starts the server and waits (bounded) until its name is on the bus; false with error() set.
    bool start()
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) < 0)
            return fail("no pipe");
        const pid_t parent = getpid();
        m_server = fork();
        if (m_server < 0) {
            close(ready[0]);
            close(ready[1]);
            return fail("cannot fork");
        }
        if (m_server == 0) {
            close(ready[0]);
            busfloor::serve(parent, ready[1]);
        }
        close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char yes = 0;
        const bool up = poll(&p, 1, 10000) == 1 && read(ready[0], &yes, 1) == 1;
        close(ready[0]);
        if (!up)
            return fail("the floor server did not take its name");
        if (sd_bus_open_user(&m_bus) < 0) {
            m_bus = nullptr;
            return fail("no session bus");
        }
        // Addressed by its unique name, as the plain path addresses the host.
        sd_bus_creds *creds = nullptr;
        const char *unique = nullptr;
        if (sd_bus_get_name_creds(m_bus, busfloor::Name, SD_BUS_CREDS_UNIQUE_NAME, &creds) >= 0 &&
            sd_bus_creds_get_unique_name(creds, &unique) >= 0 && unique)
            m_owner = unique;
        sd_bus_creds_unref(creds);
        if (m_owner.empty())
            return fail("no owner of the floor server's name");
        return true;
    }

    void stop()
    {
        m_bus = sd_bus_flush_close_unref(m_bus);
        if (m_server > 0) {
            kill(m_server, SIGTERM);
            waitpid(m_server, nullptr, 0);
        }
        m_server = -1;
    }

    pid_t serverPid() const { return m_server; }
    const std::string &error() const { return m_error; }

    // `pairs` Name + GetChildren pairs, in runs of `runPairs` pairs each answered whole before the
    // next is sent, at most `inFlight` calls waiting for replies: the calls go out as replies let
    // them, the replies are read as they come, in the order sent. Returns the pairs, or -1.
    int pipelined(int pairs, int runPairs, std::size_t inFlight)
    {
        if (!m_bus)
            return -1;
        busfloor::Replies replies;
        for (int from = 0; from < pairs; from += runPairs) {
            const int calls = 2 * std::min(runPairs, pairs - from);
            int sent = 0;
            while (sent < calls || replies.waiting > 0) {
                for (; sent < calls && replies.waiting < inFlight; ++sent) {
                    if (!sendOne(sent % 2 == 0, replies))
                        return lost("a call could not be sent");
                    ++replies.waiting;
                }
                const int r = sd_bus_process(m_bus, nullptr);
                if (r < 0 || replies.failed)
                    return lost("a reply was an error or did not read");
                if (r == 0 && sd_bus_wait(m_bus, busfloor::ReplyWaitUsec) <= 0)
                    return lost("no reply in time");
            }
        }
        return pairs;
    }

    // `pairs` pairs, each call waiting for its reply before the next goes out. Returns the pairs,
    // or -1.
    int blocking(int pairs)
    {
        if (!m_bus)
            return -1;
        for (int i = 0; i < pairs; ++i)
            for (const bool name : {true, false}) {
                sd_bus_message *call = newCall(name);
                sd_bus_message *reply = nullptr;
                sd_bus_error error = SD_BUS_ERROR_NULL;
                const bool ok =
                    call &&
                    sd_bus_call(m_bus, call, busfloor::ReplyWaitUsec, &error, &reply) >= 0 &&
                    busfloor::readReply(reply, name);
                sd_bus_message_unref(reply);
                sd_bus_message_unref(call);
                sd_bus_error_free(&error);
                if (!ok)
                    return lost("a blocking call failed");
            }
        return pairs;
    }

  private:
    bool fail(std::string why)
    {
        m_error = std::move(why);
        return false;
    }

    // The connection goes with a failure: the replies still due would reach a counter gone by then.
    int lost(std::string why)
    {
        m_error = std::move(why);
        m_bus = sd_bus_close_unref(m_bus);
        return -1;
    }

    sd_bus_message *newCall(bool name)
    {
        sd_bus_message *call = nullptr;
        if (sd_bus_message_new_method_call(m_bus, &call, m_owner.c_str(), busfloor::Path,
                                           busfloor::Interface, name ? "Name" : "GetChildren") < 0)
            return nullptr;
        sd_bus_message_set_auto_start(call, 0);
        return call;
    }

    bool sendOne(bool name, busfloor::Replies &replies)
    {
        sd_bus_message *call = newCall(name);
        if (!call)
            return false;
        // A floating slot: the reply callback is the only thing that needs it.
        const int r = sd_bus_call_async(m_bus, nullptr, call,
                                        name ? busfloor::onReply<true> : busfloor::onReply<false>,
                                        &replies, busfloor::ReplyWaitUsec);
        sd_bus_message_unref(call);
        return r >= 0;
    }

    pid_t m_server = -1;
    sd_bus *m_bus = nullptr;
    std::string m_owner;
    std::string m_error;
};

} // namespace bench
