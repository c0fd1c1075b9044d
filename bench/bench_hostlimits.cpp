// The direct socket under requests and clients larger than it serves: the host's peak memory, the
// size of its reply, and how long a small client waits meanwhile.
//   bench_host_limits
// Three cases, each on a host of its own: a 128 MiB request of GetChildren calls while another
// client asks for a title in a loop; eight clients each leaving a 120 MiB frame unfinished; four
// 100 MiB requests on one connection, and what the host keeps after them.
#include "frames.h"
#include "hostvalue.h"
#include "processmemory.h"
#include "testbus.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace frames = host::frames;
using Clock = std::chrono::steady_clock;

// A stream socket may take only part of the buffer, so the loop sends on from where the last call
// stopped. MSG_NOSIGNAL turns a connection closed by the host into a failed send; without it
// SIGPIPE would end the benchmark.
bool sendAll(int fd, const QByteArray &bytes)
{
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n =
            send(fd, bytes.constData() + at, std::size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

// Skips the host's greeting when asked, then reads one whole frame: its payload's size, or -1
// when the connection ended first.
qint64 readFrame(int fd, QByteArray &in, bool greeting)
{
    // Appends whatever has arrived, at most 64 KiB at a time; false at the end of the stream or on
    // an error.
    const auto fill = [&] {
        char buf[1 << 16];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            in.append(buf, n);
        return n > 0;
    };
    if (greeting) {
        while (in.size() < qsizetype(frames::HostGreetingSize))
            if (!fill())
                return -1;
        in.remove(0, qsizetype(frames::HostGreetingSize));
    }
    for (;;) {
        // Tried before each receive, because an earlier call may have left a whole frame in the
        // buffer. Bytes past the frame stay in it for the next call, so a connection needs the
        // same buffer throughout.
        if (const auto h = frames::peekHeader(in.constData(), std::size_t(in.size()));
            h && in.size() >= qsizetype(frames::HeaderSize + h->size)) {
            in.remove(0, qsizetype(frames::HeaderSize + h->size));
            return qint64(h->size);
        }
        if (!fill())
            return -1;
    }
}

QByteArray requestOf(const std::vector<frames::FrameCall> &calls)
{
    frames::Writer w;
    frames::writeRequest(w, 1, calls);
    return w.data();
}

// A call made on the result of an earlier call in the same request: the handle is left empty and
// index is that call's place, counted from 0.
frames::FrameCall onResultOf(std::uint32_t index, host::Member member)
{
    return frames::frameCallOf(host::callOf(host::Handle(), member), index);
}

// Reads the host process's own figures, so the large buffers built in this process do not count.
// The host must still be running.
long hostKb(e2e::TestBus &bus, const char *field)
{
    return bench::statusKb(QStringLiteral("/proc/%1/status").arg(bus.hostProcess()->processId()),
                           field);
}

bool startHost(e2e::TestBus &bus)
{
    if (bus.start() && bus.startHost({e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}))
        return true;
    std::fprintf(stderr, "bench_host_limits: %s\n", qPrintable(bus.error()));
    return false;
}

void largeRequest()
{
    e2e::TestBus bus;
    if (!startHost(bus))
        return;
    const QString address = bus.directAddress();
    // Call 0 gives the active document, call 1 its configuration and call 2 the root component,
    // each made on the result before it.
    std::vector<frames::FrameCall> calls{
        frames::frameCallOf(
            host::callOf(host::Handle("/Application"), host::Member::ApplicationActiveDoc)),
        onResultOf(0, host::Member::DocumentGetActiveConfiguration),
        onResultOf(1, host::Member::ConfigurationGetRootComponent)};
    const frames::FrameCall children = onResultOf(2, host::Member::ComponentGetChildren);
    const std::size_t each = std::size_t(requestOf({children}).size()) - 12;
    // Keeps the three opening calls and fills the rest with copies that all ask for the children
    // of result 2. The 4096 bytes held back leave room for what is not a copy, so the payload
    // stays within MaxPayload.
    calls.resize((frames::MaxPayload - 4096) / each, children);
    const std::size_t count = calls.size();
    const QByteArray big = requestOf(calls);
    // Frees the list now that its bytes are in the request; clear() alone would keep the capacity.
    calls.clear();
    calls.shrink_to_fit();
    const long before = hostKb(bus, "VmHWM:");

    // Another client asks for a title over and over; its longest wait is what the large request
    // costs it.
    std::atomic<bool> done{false};
    std::atomic<long> longestUs{0};
    std::thread other([&] {
        const int fd = e2e::connectToAddress(address);
        QByteArray in;
        const QByteArray title = requestOf({frames::frameCallOf(
            host::callOf(host::Handle("/Document/1"), host::Member::DocumentGetTitle))});
        // The host's greeting comes once per connection, so only the first reply is read with it
        // skipped.
        bool first = true;
        sendAll(fd, frames::clientGreeting());
        // The flag is tested only between requests, so one still waiting when it is set is
        // finished and its wait counted.
        while (!done) {
            const auto t0 = Clock::now();
            if (!sendAll(fd, title) || readFrame(fd, in, first) < 0)
                break;
            first = false;
            const long us = long(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
            // Only this thread writes the value, so a separate load and store lose nothing.
            longestUs = std::max(longestUs.load(), us);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(fd);
    });
    // Gives the other client time to connect and start its loop before the large request goes out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int fd = e2e::connectToAddress(address);
    QByteArray in;
    QElapsedTimer t;
    t.start();
    const bool sent = sendAll(fd, frames::clientGreeting() + big);
    const qint64 reply = sent ? readFrame(fd, in, true) : -1;
    const qint64 ms = t.elapsed();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    done = true;
    // The thread uses this function's locals by reference, so it must end before they do, and
    // before its longest wait is printed.
    other.join();
    close(fd);
    std::printf("128 MiB request of %zu calls: reply %lld bytes in %lld ms; host peak %ld MB "
                "before, %ld MB after; another client waited at most %.2f s\n",
                count, static_cast<long long>(reply), static_cast<long long>(ms), before / 1024,
                hostKb(bus, "VmHWM:") / 1024, double(longestUs) / 1e6);
    bus.stop();
}

void unfinishedFrames()
{
    e2e::TestBus bus;
    if (!startHost(bus))
        return;
    const long before = hostKb(bus, "VmHWM:");
    const std::uint32_t announced = 120u << 20;
    QByteArray begun = frames::clientGreeting();
    // The length goes out lowest byte first: 120 MiB is 0x07800000, sent as 00 00 80 07.
    for (int i = 0; i < 4; ++i)
        begun += char((announced >> (8 * i)) & 0xff);
    begun += QByteArray(4, '\0'); // serial 0
    // One byte short of the announced length, so the frame never completes however much the host
    // reads.
    begun += QByteArray(qsizetype(announced) - 1, 'x');
    std::vector<int> fds;
    std::vector<qsizetype> sent(8, 0);
    for (int i = 0; i < 8; ++i)
        fds.push_back(e2e::connectToAddress(bus.directAddress()));
    // Ends once no client has got a byte through for 300 ms; each successful send restarts that
    // wait.
    for (auto still = Clock::now(); Clock::now() - still < std::chrono::milliseconds(300);) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // MSG_DONTWAIT keeps one full socket from holding up the other clients. A client with
            // nothing left sends zero bytes, which does not count as progress.
            const ssize_t n =
                send(fds[i], begun.constData() + sent[i], std::size_t(begun.size() - sent[i]),
                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent[i] += n;
                still = Clock::now();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto whole = std::count(sent.begin(), sent.end(), begun.size());
    std::printf("8 clients leaving 120 MiB frames unfinished: %ld read whole; host peak %ld MB "
                "before, %ld MB after\n",
                long(whole), before / 1024, hostKb(bus, "VmHWM:") / 1024);
    for (int fd : fds)
        close(fd);
    bus.stop();
}

void repeatedLargeRequests()
{
    e2e::TestBus bus;
    if (!startHost(bus))
        return;
    // The resident set now, not its peak: the question is what the host still holds once the
    // requests are answered.
    const long before = hostKb(bus, "VmRSS:");
    const int fd = e2e::connectToAddress(bus.directAddress());
    // Refused (GetTitle takes no argument), so the host only reads and answers it.
    const QByteArray large = requestOf({frames::frameCallOf(
        host::callOf(host::Handle("/Document/1"), host::Member::DocumentGetTitle,
                     {QString(100 << 20, QLatin1Char('t'))}))});
    QByteArray in;
    bool ok = sendAll(fd, frames::clientGreeting());
    // Each reply is read before the next request is sent, so the requests never overlap; the first
    // failure ends the loop.
    for (int i = 0; ok && i < 4; ++i)
        ok = sendAll(fd, large) && readFrame(fd, in, i == 0) >= 0;
    // Read before the close, so memory the host keeps for an open connection is included.
    std::printf("four 100 MiB requests on one connection: host holds %ld MB before, %ld MB "
                "after, the connection open%s\n",
                before / 1024, hostKb(bus, "VmRSS:") / 1024, ok ? "" : "; a request failed");
    close(fd);
    bus.stop();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A host's peak never falls by itself, so the cases could not share one: the first would hide
    // the second's figure.
    largeRequest();
    unfinishedFrames();
    repeatedLargeRequests();
    return 0;
}
