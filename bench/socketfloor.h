// The floor F of the benchmarks: a raw AF_UNIX ping-pong of 64 bytes between two processes, and
// the median-of-chunks clock they all use.
#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

// Median of chunk means, in µs per operation: steadier than one mean on a noisy machine.
template <typename F> double medianMicros(int total, int chunk, F op)
{
    std::vector<double> means;
    QElapsedTimer t;
    for (int done = 0; done < total; done += chunk) {
        t.start();
        for (int i = 0; i < chunk; ++i)
            op();
        means.push_back(double(t.nsecsElapsed()) / 1000.0 / chunk);
    }
    std::sort(means.begin(), means.end());
    return means[means.size() / 2];
}

// Binds a process (0: this one) to one CPU, or to every CPU again for cpu < 0.
inline bool pinToCpu(pid_t pid, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu < 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c)
            CPU_SET(c, &set);
    } else {
        CPU_SET(cpu, &set);
    }
    return sched_setaffinity(pid, sizeof set, &set) == 0;
}

// The floor in µs per round trip, or -1. With an echoCpu of 0 or more the echoing process is
// bound to that CPU (the caller binds itself).
inline double rawPingPong(int rounds, int echoCpu = -1)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        return -1;
    char buf[64] = {};
    const pid_t child = fork();
    if (child == 0) {
        close(sv[0]);
        if (echoCpu >= 0)
            pinToCpu(0, echoCpu);
        for (;;) {
            ssize_t n = read(sv[1], buf, sizeof buf);
            if (n <= 0 || write(sv[1], buf, std::size_t(n)) != n)
                _exit(0);
        }
    }
    close(sv[1]);
    bool ok = true;
    const double us = medianMicros(rounds, 1000, [&] {
        if (write(sv[0], buf, sizeof buf) != ssize_t(sizeof buf))
            ok = false;
        std::size_t got = 0;
        while (got < sizeof buf) {
            const ssize_t n = read(sv[0], buf + got, sizeof buf - got);
            if (n <= 0) {
                ok = false;
                break;
            }
            got += std::size_t(n);
        }
    });
    close(sv[0]);
    waitpid(child, nullptr, 0);
    return ok ? us : -1;
}

} // namespace bench
