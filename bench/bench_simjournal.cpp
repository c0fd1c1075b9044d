// tralvex-sim-ctl journal on long journals: the host is filled with N calls in frames on its direct
// socket, then the journal is read page by page by the real tralvex-sim-ctl.
//   bench_sim_journal [N...]        (default 400000 2000000)
// Prints the time to read and print each journal; the work must grow linearly with N.
#include "hostconnection.h"
#include "hostobjects.h"
#include "testbus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <span>
#include <vector>

namespace {

// The calls go in frames on the host's direct socket, 20,000 a request.
bool fill(long calls)
{
    using namespace host;
    const auto transport = connectToHost();
    auto attached = AttachToHost(transport);
    if (!attached.ok() || !transport->usesFrames())
        return false;
    constexpr long Request = 20000;
    const std::vector<Call> titles(std::size_t(Request),
                                   callOf(attached->doc.handle(), Member::DocumentGetTitle));
    for (long sent = 0; sent < calls; sent += Request) {
        const auto n = std::size_t(std::min(Request, calls - sent));
        for (const auto &r : transport->invokeAll(std::span(titles).first(n)))
            if (!r.ok())
                return false;
    }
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
        if (!fill(n)) {
            std::fprintf(stderr, "bench_sim_journal: no frames on the direct socket\n");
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
