// Benchmark, run by hand: what the stand-in host's window costs a tool. A depth-first scan of a
// generated assembly (Name + GetChildren pipelined per component, as the BOM tool walks) over the
// direct connection, against a headless host and against one showing its window (offscreen),
// the two kinds of host started in turns. The window must cost at most 1.1 x.
//
//   bench_sim_window [COMPONENTS] [ROUNDS]    (100000 and 5 by default)
#include "hostconnection.h"
#include "hostobjects.h"
#include "testbus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace host;

namespace {

// An assembly of `count` components, ten children each, numbered breadth first; written depth
// first without recursion.
QByteArray generatedAssembly(int count)
{
    constexpr int Fanout = 10;
    QByteArray out = "{\"type\":\"assembly\",\"root\":";
    std::vector<std::pair<int, int>> stack{{0, 0}}; // node, children written
    out += "{\"name\":\"Bench/C0\",\"children\":[";
    while (!stack.empty()) {
        auto &[node, done] = stack.back();
        const int child = node * Fanout + 1 + done;
        if (done < Fanout && child < count) {
            out += done > 0 ? ",{\"name\":\"Bench/C" : "{\"name\":\"Bench/C";
            out += QByteArray::number(child) + "\",\"children\":[";
            ++done;
            stack.push_back({child, 0});
            continue;
        }
        out += "]}";
        stack.pop_back();
    }
    return out + "}\n";
}

// Milliseconds for one full scan, -1 on failure.
double scanMs(const std::shared_ptr<Transport> &transport, int expected)
{
    auto attached = AttachToHost(transport);
    if (!attached || attached->doc.isEmpty())
        return -1;
    auto config = attached->doc.GetActiveConfiguration();
    auto root = config ? config->GetRootComponent() : HostResult<HostComponent>(HostComponent());
    if (!root || root->isEmpty())
        return -1;
    QElapsedTimer t;
    t.start();
    int components = 0;
    std::vector<HostComponent> stack{*root};
    while (!stack.empty()) {
        const HostComponent c = stack.back();
        stack.pop_back();
        auto nc = c.nameThenChildren();
        if (!nc)
            return -1;
        ++components;
        for (auto it = nc->children.crbegin(); it != nc->children.crend(); ++it)
            if (!it->isEmpty())
                stack.push_back(*it);
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    return components == expected ? ms : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int components = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Bench.TRXASM"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(generatedAssembly(components)) < 0)
        return 1;
    out.close();

    e2e::TestBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "bench_sim_window: %s\n", qPrintable(bus.error()));
        return 1;
    }
    // The windowed host draws offscreen here; with a display it would draw there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::vector<double> times[2]; // headless, window
    for (int round = 0; round < rounds; ++round) {
        for (int window = 0; window < 2; ++window) {
            bus.hostOptions = window ? QStringList{} : QStringList{QStringLiteral("--headless")};
            if (!bus.startHost({file}, 60000)) {
                std::fprintf(stderr, "bench_sim_window: %s\n", qPrintable(bus.error()));
                return 1;
            }
            auto transport = connectToHost();
            scanMs(transport, components); // warms up both sides
            const double ms = scanMs(transport, components);
            if (ms < 0 || !transport->usesFrames()) {
                std::fprintf(stderr, "bench_sim_window: the scan failed\n");
                return 1;
            }
            times[window].push_back(ms);
            bus.quit();
            bus.hostProcess()->waitForFinished(10000);
        }
    }
    const double headless = median(times[0]), window = median(times[1]);
    std::printf("Scan of %d components over the direct connection, median of %d rounds:\n",
                components, rounds);
    std::printf("  headless host      %8.1f ms  (%.2f us a component)\n", headless,
                headless * 1000 / components);
    std::printf("  host with window   %8.1f ms  (%.2f us a component)\n", window,
                window * 1000 / components);
    std::printf("  window / headless  %8.3f  (at most 1.1 wanted)\n", window / headless);
    return window / headless <= 1.1 ? 0 : 2;
}
