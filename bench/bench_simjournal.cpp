// tralvex-sim-ctl journal on long journals: the host is filled with N calls over its direct
// socket (pipelined), then the journal is read page by page by the real tralvex-sim-ctl.
//   bench_sim_journal [N...]        (default 400000 2000000)
// Prints the time to read and print each journal; the work must grow linearly with N.
#include "testbus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <systemd/sd-bus.h>

namespace {

bool fill(const QString &address, long calls)
{
    sd_bus *bus = nullptr;
    const QByteArray a = address.toUtf8();
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, a.constData()) < 0 || sd_bus_start(bus) < 0)
        return false;
    long sent = 0;
    long answered = 0;
    constexpr long Window = 20000; // calls in flight at most
    while (answered < calls) {
        while (sent < calls && sent - answered < Window) {
            sd_bus_message *m = nullptr;
            sd_bus_message_new_method_call(bus, &m, nullptr, "/Document/1", "Tralvex.Document",
                                           "GetTitle");
            sd_bus_call_async(
                bus, nullptr, m,
                [](sd_bus_message *, void *count, sd_bus_error *) {
                    ++*static_cast<long *>(count);
                    return 0;
                },
                &answered, 120'000'000);
            sd_bus_message_unref(m);
            ++sent;
        }
        if (sd_bus_process(bus, nullptr) == 0)
            sd_bus_wait(bus, 100'000);
    }
    sd_bus_flush_close_unref(bus);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << std::atol(argv[i]);
    if (sizes.isEmpty())
        sizes = {400'000, 2'000'000};

    for (long n : sizes) {
        e2e::TestBus bus;
        if (!bus.start() || !bus.startHost({e2e::TestBus::sample("Bracket.TRXMOD")})) {
            std::fprintf(stderr, "bench_sim_journal: %s\n", qPrintable(bus.error()));
            return 1;
        }
        QElapsedTimer t;
        t.start();
        if (!fill(bus.directAddress(), n)) {
            std::fprintf(stderr, "bench_sim_journal: no direct connection\n");
            return 1;
        }
        const double fillS = t.elapsed() / 1000.0;

        QProcess ctl;
        ctl.setStandardOutputFile(QStringLiteral("/dev/null"));
        t.restart();
        ctl.start(QStringLiteral(TRALVEX_SIM_CTL_EXE), {QStringLiteral("journal")});
        ctl.waitForFinished(600'000);
        const double readS = t.elapsed() / 1000.0;

        t.restart();
        const bool whole = bus.wholeLines(sim::control::Control::Journal).has_value();
        const double wholeS = t.elapsed() / 1000.0;
        std::printf("journal of %ld calls: filled in %.2f s; tralvex-sim-ctl journal %.2f s "
                    "(exit %d, %.2f us a line); Journal in one reply: %s in %.2f s\n",
                    n, fillS, readS, ctl.exitCode(), readS * 1e6 / double(n),
                    whole ? "answered" : qPrintable(bus.errorName()), wholeS);
        std::fflush(stdout);
        bus.stop();
    }
    return 0;
}
