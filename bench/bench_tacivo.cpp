// Benchmark, run by hand: Tacivo's walk over a generated part of 10,000 features, every one
// matching and none matching, over the host's direct socket and through the bus daemon.
//
// Each figure is the cost of one feature as a multiple of the raw socket floor F measured in the
// same run, each command right after its own measure of F: with every process free to move
// between CPUs, then with this program and the host (and the floor's two processes) bound to one
// shared CPU, then to two CPUs. The bus daemon stays free. The same commands on the host's model
// in this process, with no socket at all, give the host's own share of each figure; the last
// column leaves it out.
#include "applysuppression.h"
#include "hostconnection.h"
#include "hostobjects.h"
#include "simtransport.h"
#include "socketfloor.h"
#include "testbus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

QByteArray generatedPart(int features)
{
    QByteArray out = "{\"type\": \"part\", \"features\": [\n";
    for (int i = 0; i < features; ++i)
        out += (i ? ",\n" : "") + QByteArray("{\"name\": \"Feature") + QByteArray::number(i) +
               "\", \"type\": \"BODYFEATURE\"}";
    out += "\n]}\n";
    return out;
}

// Keeps the texts of the boxes, so that a run can be checked for its count.
class KeptBoxes : public toolkit::MessageBoxes
{
  public:
    void show(const QString &text, const QString &, toolkit::MessageStyle) override
    {
        texts << text;
    }
    QStringList texts;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// µs per feature of one command; -1 when it reported otherwise than expected.
double oneCommand(const std::shared_ptr<host::Transport> &transport, const QString &search,
                  const QString &expectedBox, int features)
{
    KeptBoxes boxes;
    QElapsedTimer t;
    t.start();
    tacivo::ApplySuppression(search, tacivo::SuppressAction, transport, boxes);
    const double us = double(t.nsecsElapsed()) / 1000.0 / features;
    if (boxes.texts != (expectedBox.isEmpty() ? QStringList{} : QStringList{expectedBox})) {
        std::fprintf(stderr, "unexpected boxes: %s\n",
                     qPrintable(boxes.texts.join(QStringLiteral(" | "))));
        return -1;
    }
    return us;
}

struct Figure
{
    double us = -1;    // per feature, median
    double floor = -1; // F, median
    double ratio = -1; // median of each command's cost over the F measured just before it
    double net = -1;   // the same, less the host's own share
};

// Commands, each right after a measure of F, so that both see the same load of the machine.
Figure measure(const std::shared_ptr<host::Transport> &transport, const QString &search,
               const QString &expectedBox, int features, int runs, int echoCpu, double hostShare)
{
    std::vector<double> us, floors, ratios, nets;
    for (int r = 0; r < runs; ++r) {
        const double f = bench::rawPingPong(20000, echoCpu);
        const double c = oneCommand(transport, search, expectedBox, features);
        if (f <= 0 || c <= 0)
            return {};
        us.push_back(c);
        floors.push_back(f);
        ratios.push_back(c / f);
        nets.push_back((c - hostShare) / f);
    }
    return {median(us), median(floors), median(ratios), median(nets)};
}

std::shared_ptr<host::HostConnection> transport(bool direct)
{
    host::HostConnection::Options o;
    o.frames = direct;
    return host::connectToHost(o);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The command shows the application-wide hourglass: it needs the GUI application.
    QGuiApplication app(argc, argv);
    const int features = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int runs = 5;

    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/Bench.TRXMOD");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(generatedPart(features)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    const QString all = QStringLiteral("Suppressed  %1 feature(s)").arg(features);
    bool ok = true;

    // The host's own share: the same commands on its model in this process, no socket at all.
    double hostShare[2] = {};
    {
        QTemporaryDir drive;
        sim::SimHost model(drive.path());
        if (const QString error = model.open(file); !error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        auto inProcess = std::make_shared<sim::SimTransport>(model);
        for (int matching : {1, 0}) {
            std::vector<double> us;
            for (int r = 0; r < runs; ++r)
                us.push_back(oneCommand(inProcess,
                                        QString::fromLatin1(matching ? "feature" : "zzz"),
                                        matching ? all : QString(), features));
            hostShare[matching] = median(us);
            ok = ok && hostShare[matching] > 0;
        }
    }

    e2e::TestBus bus;
    if (!bus.start() || !bus.startHost({file}, 120000)) {
        std::fprintf(stderr, "%s\n", qPrintable(bus.error()));
        return 1;
    }
    const pid_t hostPid = pid_t(bus.hostPid());
    auto direct = transport(true);
    auto viaBus = transport(false);
    // Attach once on each, so that the first command's set-up is not in its figure.
    if (!host::AttachToHost(direct) || !host::AttachToHost(viaBus) || !direct->usesFrames()) {
        std::fprintf(stderr, "the host is not reachable on both paths\n");
        return 1;
    }
    const int cpus = int(sysconf(_SC_NPROCESSORS_ONLN));

    std::printf("Tacivo walk, %d features, median of %d commands each, each after its own F\n",
                features, runs);
    std::printf("host's own share (its model in this process): %.1f µs per matching feature, "
                "%.1f µs per other one\n",
                hostShare[1], hostShare[0]);
    std::printf("%-9s %-31s %8s %7s %7s %9s  %s\n", "cpus", "case", "µs/feat", "F µs", "× F",
                "× F-host", "target");
    // Unpinned; then this program, the host and the floor's echo on one CPU (the last: the least
    // likely to carry the rest of the machine's work); then on two CPUs of their own.
    const struct
    {
        const char *label;
        int mine, theirs;
    } modes[] = {
        {"unpinned", -1, -1}, {"one cpu", cpus - 1, cpus - 1}, {"two cpus", cpus - 2, cpus - 1}};
    for (const auto &mode : modes) {
        const bool pinned = mode.mine >= 0;
        if (pinned && (cpus < 2 || !bench::pinToCpu(0, mode.mine) ||
                       !bench::pinToCpu(hostPid, mode.theirs))) {
            std::fprintf(stderr, "cannot bind to CPUs %d and %d\n", mode.mine, mode.theirs);
            break;
        }
        const struct
        {
            const char *name;
            std::shared_ptr<host::Transport> transport;
            const char *search;
            bool matching;
            double target;
        } cases[] = {
            {"direct, every feature matching", direct, "feature", true, 6},
            {"direct, no feature matching", direct, "zzz", false, 4},
            {"bus, every feature matching", viaBus, "feature", true, 0},
            {"bus, no feature matching", viaBus, "zzz", false, 0},
        };
        for (const auto &c : cases) {
            const Figure f =
                measure(c.transport, QString::fromLatin1(c.search), c.matching ? all : QString(),
                        features, runs, mode.theirs, hostShare[c.matching]);
            ok = ok && f.us > 0;
            const QString target =
                c.target > 0 ? QStringLiteral("≤ %1 × F").arg(c.target) : QString();
            std::printf("%-9s %-31s %8.1f %7.1f %7.2f %9.2f  %s\n", mode.label, c.name, f.us,
                        f.floor, f.ratio, f.net, qPrintable(target));
        }
    }
    bench::pinToCpu(0, -1);
    bus.stop();
    return ok ? 0 : 1;
}
