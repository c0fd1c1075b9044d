// Benchmark, run by hand: the automation transport against the floor of a raw socket round trip.
//
// Prints, side by side: a raw AF_UNIX ping-pong between two processes (the floor F), one call
// through DBusTransport over the direct socket and through the bus daemon, and a depth-first scan
// (Name + GetChildren pipelined per component, as the BOM tool walks) of a generated assembly.
#include "dbustransport.h"
#include "hostobjects.h"
#include "socketfloor.h"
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

// An assembly of exactly `count` components, each with up to `fanout` children, breadth first.
QByteArray generatedAssembly(int count, int fanout)
{
    // children[i] = indices of i's children
    std::vector<std::vector<int>> children(static_cast<std::size_t>(count));
    for (int i = 1; i < count; ++i)
        children[std::size_t((i - 1) / fanout)].push_back(i);
    QByteArray out;
    out.reserve(count * 40);
    out += "{\"type\":\"assembly\",\"root\":";
    // Iterative pre-order write: a stack of (node, next child index).
    std::vector<std::pair<int, std::size_t>> stack{{0, 0}};
    out += "{\"name\":\"Bench/C0\"";
    while (!stack.empty()) {
        auto &[node, next] = stack.back();
        const auto &kids = children[std::size_t(node)];
        if (next == 0 && !kids.empty())
            out += ",\"children\":[";
        if (next < kids.size()) {
            if (next > 0)
                out += ',';
            const int kid = kids[next++];
            out += "{\"name\":\"Bench/C" + QByteArray::number(kid) + '"';
            stack.push_back({kid, 0});
            continue;
        }
        if (!kids.empty())
            out += ']';
        out += '}';
        stack.pop_back();
    }
    out += "}\n";
    return out;
}

struct ScanResult
{
    int components = 0;
    double usPerComponent = -1;
};

ScanResult scan(const std::shared_ptr<Transport> &transport)
{
    ScanResult result;
    auto attached = AttachToHost(transport);
    if (!attached || attached->doc.isEmpty())
        return result;
    auto config = attached->doc.GetActiveConfiguration();
    if (!config)
        return result;
    auto root = config->GetRootComponent();
    if (!root || root->isEmpty())
        return result;
    QElapsedTimer t;
    t.start();
    std::vector<HostComponent> stack{*root};
    while (!stack.empty()) {
        const HostComponent c = stack.back();
        stack.pop_back();
        auto nc = c.nameThenChildren();
        if (!nc) {
            std::fprintf(stderr, "scan failed: %s\n", qPrintable(nc.error().sentence));
            return result;
        }
        ++result.components;
        for (auto it = nc->children.crbegin(); it != nc->children.crend(); ++it)
            if (!it->isEmpty())
                stack.push_back(*it);
    }
    result.usPerComponent = double(t.nsecsElapsed()) / 1000.0 / result.components;
    return result;
}

double oneCall(const std::shared_ptr<DBusTransport> &transport, int calls)
{
    auto attached = AttachToHost(transport);
    if (!attached || attached->doc.isEmpty())
        return -1;
    const HostDocument doc = attached->doc;
    bool ok = true;
    const double us = bench::medianMicros(calls, 1000, [&] { ok = ok && doc.GetTitle().ok(); });
    return ok ? us : -1;
}

std::shared_ptr<DBusTransport> transport(bool direct)
{
    DBusTransport::Options o;
    o.direct = direct;
    return std::make_shared<DBusTransport>(o);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int components = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const int calls = 20000;

    const double floor = bench::rawPingPong(50000);

    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/Bench.TRXASM");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(generatedAssembly(components, 10)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    e2e::TestBus bus;
    if (!bus.start() || !bus.startHost({file}, 120000)) {
        std::fprintf(stderr, "%s\n", qPrintable(bus.error()));
        return 1;
    }

    auto direct = transport(true);
    auto viaBus = transport(false);
    const double callDirect = oneCall(direct, calls);
    const double callBus = oneCall(viaBus, calls);
    if (!direct->isDirect())
        std::fprintf(stderr, "warning: the host offered no direct socket\n");
    const ScanResult scanDirect = scan(direct);
    const ScanResult scanBus = scan(viaBus);

    std::printf("%-58s %10s %8s\n", "path", "µs", "× F");
    std::printf("%-58s %10.1f %8.2f\n", "raw AF_UNIX ping-pong, 64 bytes, two processes (F)", floor,
                1.0);
    std::printf("%-58s %10.1f %8.2f\n", "one call (GetTitle), direct socket", callDirect,
                callDirect / floor);
    std::printf("%-58s %10.1f %8.2f\n", "one call (GetTitle), through the bus daemon", callBus,
                callBus / floor);
    std::printf("%-58s %10.1f %8.2f   (target ≤ 4 × F)\n",
                qPrintable(QStringLiteral("scan, per component, direct (%1 components)")
                               .arg(scanDirect.components)),
                scanDirect.usPerComponent, scanDirect.usPerComponent / floor);
    std::printf(
        "%-58s %10.1f %8.2f   %.2f × two bus round trips (target ≤ 1.3)\n",
        qPrintable(
            QStringLiteral("scan, per component, bus (%1 components)").arg(scanBus.components)),
        scanBus.usPerComponent, scanBus.usPerComponent / floor,
        scanBus.usPerComponent / (2 * callBus));
    bus.stop();
    return scanDirect.components == components && scanBus.components == components ? 0 : 1;
}
