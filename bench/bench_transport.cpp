// Benchmark, run by hand: the automation transport against the floor of a raw socket round trip.
//
//   bench_transport [COMPONENTS [FEATURES [ROUNDS [WINDOW_COMPONENTS]]]] [--only ROW]
//
// Measures, in interleaved rounds, a raw AF_UNIX ping-pong between two processes (the floor F), one
// call, two depth-first scans of a generated assembly of 10 children a component: one round trip
// per component (Name + GetChildren sent together, as the BOM tool once walked) and the BOM tool's
// own walk (the children of a component asked for together, lines written to a CSV file), then the
// BOM window's Scan Now in the CSV form over a larger assembly (100,000 components), end to end;
// and suppression passes over a generated part as the Tacivo tool walks it (per feature
// GetNextFeature and the next feature's Name sent together, behind SelectByID + EditSuppress for a
// matched feature), every matched and none matched. Each on the two paths a client takes: the
// frames on the host's direct socket ("frames") and the plain members on the bus, the calls that
// need no answer in between pipelined ("bus"). Beside the walk, the bus's own floor for what the
// walk sends a component: a Name and a GetChildren call (10 object paths back) per component from
// raw sd-bus in this process to a raw sd-bus echo server in a child, through the same daemon, with
// no Tralvex code on either side; at most 64 calls waiting for replies as the plain path keeps
// them, once as one long run that keeps the window full, once in runs of 10 components each
// answered whole before the next goes out (as the walk asks for the children of one component), and
// once one blocking call at a time. Prints per row the median over the rounds of µs per unit and of
// its multiple of F in the same round, and the context switches per unit of the bench and of the
// host (of the echo server for the floor rows); the scans on the bus as multiples of two blocking
// bus calls, and the BOM walk on the bus as a multiple of the bus floor.
// --only ROW runs only that row once (for strace -c -f), after the setup; --only setup runs the
// setup alone.
#include "bomform.h"
#include "busfloor.h"
#include "hostconnection.h"
#include "hostobjects.h"
#include "scannow.h"
#include "socketfloor.h"
#include "testbus.h"
#include "together.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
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

// A part of `count` features "Feature<i>", none suppressed and none with dependents.
QByteArray generatedPart(int count)
{
    QByteArray out = "{\"type\":\"part\",\"features\":[";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            out += ',';
        out += "{\"name\":\"Feature" + QByteArray::number(i) + "\",\"type\":\"BODYFEATURE\"}";
    }
    out += "]}\n";
    return out;
}

// Context switches of a process so far, voluntary and not: of this one, or of another by pid.
long contextSwitches(qint64 pid = 0)
{
    if (pid == 0) {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_nvcsw + u.ru_nivcsw;
    }
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    long total = 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.contains("ctxt_switches:"))
            total += line.mid(line.indexOf(':') + 1).trimmed().toLong();
    return total;
}

// One measurement: µs per unit (component, feature, call), or -1 after a failure.
struct Sample
{
    double us = -1;
    double clientSwitches = 0; // per unit
    double hostSwitches = 0;
};

// Measures `units` units done by body(), with the context switches on both sides.
template <typename F> Sample measure(qint64 hostPid, F body)
{
    const long c0 = contextSwitches();
    const long h0 = contextSwitches(hostPid);
    QElapsedTimer t;
    t.start();
    const int units = body();
    const double ns = double(t.nsecsElapsed());
    if (units <= 0)
        return {};
    return Sample{ns / 1000.0 / units, double(contextSwitches() - c0) / units,
                  double(contextSwitches(hostPid) - h0) / units};
}

// The walk one round trip a component: per component Name and GetChildren sent together.
// Returns the components seen.
int scanOneByOne(const std::shared_ptr<Transport> &transport)
{
    auto attached = AttachToHost(transport);
    if (!attached || attached->doc.isEmpty())
        return -1;
    auto config = attached->doc.GetActiveConfiguration();
    if (!config)
        return -1;
    auto root = config->GetRootComponent();
    if (!root || root->isEmpty())
        return -1;
    int components = 0;
    std::vector<HostComponent> stack{*root};
    while (!stack.empty()) {
        const HostComponent c = stack.back();
        stack.pop_back();
        auto nc = c.nameThenChildren();
        if (!nc) {
            std::fprintf(stderr, "scan failed: %s\n", qPrintable(nc.error().sentence));
            return -1;
        }
        ++components;
        for (auto it = nc->children.crbegin(); it != nc->children.crend(); ++it)
            if (!it->isEmpty())
                stack.push_back(*it);
    }
    return components;
}

// Boxes that nobody reads; a failure is kept for the bench's own message.
class QuietBoxes : public bom::MessageBoxes
{
  public:
    void show(const QString &text, const QString &, bom::MessageStyle style) override
    {
        if (style != bom::MessageStyle::Ok)
            failure = text;
    }
    QString failure;
};

// The BOM tool's walk in the CSV form, into csv.txt of the current folder. Returns the component
// lines written.
int bomWalk(const std::shared_ptr<Transport> &transport)
{
    bom::BomState state;
    QuietBoxes boxes;
    if (!state.output.BeginOutput(bom::CsvFile, QDir::currentPath(), boxes))
        return -1;
    state.scan.RunBom(bom::CsvFile, transport, boxes);
    if (!state.output.EndOutput(boxes) || !state.scan.ScanDone) {
        std::fprintf(stderr, "scan failed: %s\n", qPrintable(boxes.failure));
        return -1;
    }
    return int(state.scan.componentLines);
}

// The BOM window's Scan Now in the CSV form, from the click to the box. Returns the component
// lines written.
int windowScan(const std::shared_ptr<Transport> &transport)
{
    QuietBoxes boxes;
    bom::BOMForm form(transport, &boxes);
    form.show();
    form.findChild<QRadioButton *>(QStringLiteral("Output_Option_1"))->click();
    form.findChild<QPushButton *>(QStringLiteral("ScanNow"))->click();
    if (!form.state().scan.ScanDone) {
        std::fprintf(stderr, "window scan failed: %s\n", qPrintable(boxes.failure));
        return -1;
    }
    return int(form.state().scan.componentLines);
}

// The suppression walk over a part: its first feature's Name alone, then per feature the step on
// and the next feature's Name together, behind SelectByID + the edit when it matches, which is
// every feature or none. Alternate passes suppress and unsuppress. Returns the features seen.
int suppressAll(const std::shared_ptr<Transport> &transport, const QString &title, bool suppress,
                bool match)
{
    auto attached = AttachToHost(transport);
    if (!attached)
        return -1;
    auto doc = attached->app.ActivateDoc(title);
    if (!doc || doc->isEmpty())
        return -1;
    auto first = doc->FirstFeature();
    if (!first)
        return -1;
    int features = 0;
    HostFeature feature = *first;
    auto name = feature.Name();
    while (!feature.isEmpty()) {
        if (!name)
            return -1;
        Together together(transport);
        if (match) {
            together.call<Done>(*doc, Member::DocumentSelectByID,
                                {*name, QStringLiteral("BODYFEATURE"), 0.0, 0.0, 0.0});
            together.call<Done>(*doc, suppress ? Member::DocumentEditSuppress
                                               : Member::DocumentEditUnSuppress);
        }
        const auto next = together.call<HostFeature>(feature, Member::FeatureGetNextFeature);
        const auto nextName = together.call<QString>(next, Member::FeatureName);
        together.send();
        auto nextFeature = together.result(next);
        if (!nextFeature) {
            std::fprintf(stderr, "suppression failed: %s\n",
                         qPrintable(nextFeature.error().sentence));
            return -1;
        }
        feature = *nextFeature;
        if (!feature.isEmpty())
            name = together.result(nextName);
        ++features;
    }
    return features;
}

int oneCall(const std::shared_ptr<Transport> &transport, int calls)
{
    auto attached = AttachToHost(transport);
    if (!attached || attached->doc.isEmpty())
        return -1;
    const HostDocument doc = attached->doc;
    for (int i = 0; i < calls; ++i)
        if (!doc.GetTitle().ok())
            return -1;
    return calls;
}

std::shared_ptr<HostConnection> transport(bool frames)
{
    HostConnection::Options o;
    o.frames = frames;
    return connectToHost(o);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

struct Row
{
    Row(std::string n, std::function<Sample()> r) : name(std::move(n)), run(std::move(r)) {}
    std::string name;
    std::function<Sample()> run;
    std::vector<double> us, timesF, clientSwitches, hostSwitches;
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString only;
    if (const qsizetype at = args.indexOf(QStringLiteral("--only"));
        at >= 0 && at + 1 < args.size()) {
        only = args[at + 1];
        args.remove(at, 2);
    }
    const int components = args.size() > 0 ? std::max(1, args[0].toInt()) : 20000;
    const int features = args.size() > 1 ? std::max(1, args[1].toInt()) : 2000;
    const int rounds = args.size() > 2 ? std::max(1, args[2].toInt()) : 5;
    const int windowComponents = args.size() > 3 ? std::max(1, args[3].toInt()) : 100000;
    const int calls = 5000;
    const int pings = 20000;

    QTemporaryDir dir;
    // The BOM scans write their files here.
    if (!dir.isValid() || !QDir::setCurrent(dir.path()))
        return 1;
    const QString assembly = dir.path() + QStringLiteral("/Bench.TRXASM");
    const QString large = dir.path() + QStringLiteral("/Large.TRXASM");
    const QString part = dir.path() + QStringLiteral("/Features.TRXMOD");
    for (const auto &[file, content] : {std::pair{assembly, generatedAssembly(components, 10)},
                                        std::pair{large, generatedAssembly(windowComponents, 10)},
                                        std::pair{part, generatedPart(features)}}) {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    e2e::TestBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(bus.error()));
        return 1;
    }
    // Forked before the host and the transports start, so that the echo server holds none of
    // their descriptors (a copy of the host's standard input would keep it from ever seeing EOF).
    bench::BusFloor busFloor;
    if (!busFloor.start()) {
        std::fprintf(stderr, "bus floor: %s\n", busFloor.error().c_str());
        return 1;
    }
    // The part first: the assembly is the active document the scan reads.
    if (!bus.startHost({part, large, assembly}, 120000)) {
        std::fprintf(stderr, "%s\n", qPrintable(bus.error()));
        return 1;
    }
    const qint64 hostPid = bus.hostProcess()->processId();

    struct Path
    {
        std::string name;
        std::shared_ptr<HostConnection> transport;
    };
    const std::vector<Path> paths = {{"frames", transport(true)}, {"bus", transport(false)}};
    for (const Path &p : paths)
        if (!AttachToHost(p.transport)) {
            std::fprintf(stderr, "cannot attach\n");
            return 1;
        }
    if (!paths[0].transport->usesFrames())
        std::fprintf(stderr, "warning: the host offered no frames: %s\n",
                     qPrintable(paths[0].transport->whyPlain()));

    const QString partTitle = QStringLiteral("Features.TRXMOD");
    const QString assemblyTitle = QStringLiteral("Bench.TRXASM");
    const QString largeTitle = QStringLiteral("Large.TRXASM");
    bool suppress = true;
    auto scanRow = [&](std::shared_ptr<HostConnection> t,
                       int (*walk)(const std::shared_ptr<Transport> &), const QString &title) {
        return [&, t, walk, title] {
            if (!bus.activate(title))
                return Sample{};
            return measure(hostPid, [&] { return walk(t); });
        };
    };
    auto suppressRow = [&](std::shared_ptr<HostConnection> t, bool match) {
        return [&, t, match] {
            suppress = !suppress;
            return measure(hostPid, [&] { return suppressAll(t, partTitle, suppress, match); });
        };
    };
    auto floorRow = [&](std::function<int()> pairs) {
        return [&, pairs] {
            const Sample s = measure(busFloor.serverPid(), pairs);
            if (s.us < 0)
                std::fprintf(stderr, "bus floor: %s\n", busFloor.error().c_str());
            return s;
        };
    };
    // As many calls waiting for replies as the plain path lets wait.
    constexpr std::size_t BusInFlight = 64;
    // The children of one component of the generated assembly, asked for in one run by the walk.
    constexpr int WalkRunPairs = 10;
    const std::string floorPipelined =
        "bus floor: Name + GetChildren pair, raw sd-bus, 64 in flight";
    const std::string floorInRuns = "bus floor: Name + GetChildren pair, raw sd-bus, runs of 10";
    const std::string floorBlocking = "bus floor: Name + GetChildren pair, raw sd-bus, blocking";
    std::vector<Row> table;
    table.emplace_back("raw AF_UNIX ping-pong, 64 bytes, two processes (F)", [&] {
        return Sample{bench::rawPingPong(pings), 0, 0};
    });
    for (const Path &p : paths)
        table.emplace_back("one call (GetTitle), " + p.name, [&, t = p.transport] {
            return measure(hostPid, [&] { return oneCall(t, calls); });
        });
    for (const Path &p : paths)
        table.emplace_back("scan per component, one round trip each, " + p.name,
                           scanRow(p.transport, scanOneByOne, assemblyTitle));
    for (const Path &p : paths)
        table.emplace_back("scan per component, BOM walk, " + p.name,
                           scanRow(p.transport, bomWalk, assemblyTitle));
    table.emplace_back(floorPipelined, floorRow([&] {
                           return busFloor.pipelined(components, components, BusInFlight);
                       }));
    table.emplace_back(floorInRuns, floorRow([&] {
                           return busFloor.pipelined(components, WalkRunPairs, BusInFlight);
                       }));
    table.emplace_back(floorBlocking, floorRow([&] { return busFloor.blocking(calls); }));
    for (const Path &p : paths)
        table.emplace_back("BOM window Scan Now (CSV), per component, " + p.name,
                           scanRow(p.transport, windowScan, largeTitle));
    for (const Path &p : paths)
        table.emplace_back("matched feature, " + p.name, suppressRow(p.transport, true));
    for (const Path &p : paths)
        table.emplace_back("unmatched feature, " + p.name, suppressRow(p.transport, false));

    if (!only.isEmpty()) {
        if (only == QLatin1String("setup"))
            return 0;
        for (Row &row : table)
            if (QString::fromStdString(row.name).contains(only)) {
                const Sample s = row.run();
                std::printf("%s: %.1f µs, %.2f + %.2f context switches per unit\n",
                            row.name.c_str(), s.us, s.clientSwitches, s.hostSwitches);
                return s.us < 0 ? 1 : 0;
            }
        std::fprintf(stderr, "no row matches %s\n", qPrintable(only));
        return 1;
    }

    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        double floor = -1;
        for (Row &row : table) {
            const Sample s = row.run();
            if (s.us < 0) {
                std::fprintf(stderr, "%s failed\n", row.name.c_str());
                ok = false;
                continue;
            }
            if (floor < 0)
                floor = s.us;
            row.us.push_back(s.us);
            row.timesF.push_back(s.us / floor);
            row.clientSwitches.push_back(s.clientSwitches);
            row.hostSwitches.push_back(s.hostSwitches);
        }
    }

    std::printf("%d components, %d features, %d rounds; medians over the rounds\n", components,
                features, rounds);
    int nameWidth = 52;
    for (const Row &row : table)
        nameWidth = std::max(nameWidth, int(row.name.size()));
    std::printf("%-*s %9s %7s %7s %7s %8s\n", nameWidth, "row", "µs", "× F", "min× F", "max× F",
                "csw c+h");
    for (const Row &row : table) {
        const auto [lo, hi] = std::minmax_element(row.timesF.begin(), row.timesF.end());
        std::printf("%-*s %9.1f %7.2f %7.2f %7.2f %4.1f+%.1f\n", nameWidth, row.name.c_str(),
                    median(row.us), median(row.timesF), row.timesF.empty() ? -1 : *lo,
                    row.timesF.empty() ? -1 : *hi, median(row.clientSwitches),
                    median(row.hostSwitches));
    }
    // Over the bus the floor is two daemon round trips: the pair as two blocking calls.
    const auto usOf = [&](const std::string &name) {
        for (const Row &row : table)
            if (row.name == name)
                return median(row.us);
        return -1.0;
    };
    const auto timesFOf = [&](const std::string &name) {
        for (const Row &row : table)
            if (row.name == name)
                return median(row.timesF);
        return -1.0;
    };
    const double busCall = usOf("one call (GetTitle), bus");
    std::printf("scan per component, one round trip each: frames %.2f × F; bus %.2f × F, %.2f × "
                "two blocking bus calls\n",
                timesFOf("scan per component, one round trip each, frames"),
                timesFOf("scan per component, one round trip each, bus"),
                usOf("scan per component, one round trip each, bus") / (2 * busCall));
    std::printf("scan per component, BOM walk: frames %.2f × F (target 0.5); bus %.2f × F "
                "(target 1.5), %.2f × two blocking bus calls\n",
                timesFOf("scan per component, BOM walk, frames"),
                timesFOf("scan per component, BOM walk, bus"),
                usOf("scan per component, BOM walk, bus") / (2 * busCall));
    // What the daemon itself costs the walk's messages: the rest is the two ends' own code.
    const double walkOnBus = usOf("scan per component, BOM walk, bus");
    std::printf(
        "bus floor %.2f × F; BOM walk on the bus %.2f × the floor (64 in flight); in runs of "
        "10 the floor is %.2f × F, the walk %.2f × it; blocking %.2f × F\n",
        timesFOf(floorPipelined), walkOnBus / usOf(floorPipelined), timesFOf(floorInRuns),
        walkOnBus / usOf(floorInRuns), timesFOf(floorBlocking));
    for (const Path &p : paths)
        std::printf("BOM window Scan Now (CSV) of %d components, %s: %.0f ms\n", windowComponents,
                    p.name.c_str(),
                    usOf("BOM window Scan Now (CSV), per component, " + p.name) * windowComponents /
                        1000.0);
    busFloor.stop();
    bus.stop();
    return ok ? 0 : 1;
}
