// Benchmark, run by hand: Tacivo's walk over a generated part of 10,000 features, every one
// matching and none matching, over the host's direct socket and through the bus daemon.
//
// Each figure is the cost of one feature as a multiple of the raw socket floor F measured in the
// same run: with every process free to move between CPUs, then with this program and the host
// (and the floor's two processes) bound to one shared CPU, then to two CPUs. The bus daemon
// stays free. A last pair of rows runs the same commands on the host's model in this process, with
// no socket at all: the host's own share of each figure.
#include "applysuppression.h"
#include "dbustransport.h"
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

// µs per feature of one command, the median of several; -1 when a command reported otherwise
// than expected.
double perFeature(const std::shared_ptr<host::Transport> &transport, const QString &search,
                  const QString &expectedBox, int features, int runs)
{
    std::vector<double> us;
    for (int r = 0; r < runs; ++r) {
        KeptBoxes boxes;
        QElapsedTimer t;
        t.start();
        tacivo::ApplySuppression(search, tacivo::SuppressAction, transport, boxes);
        us.push_back(double(t.nsecsElapsed()) / 1000.0 / features);
        if (boxes.texts != (expectedBox.isEmpty() ? QStringList{} : QStringList{expectedBox})) {
            std::fprintf(stderr, "unexpected boxes: %s\n",
                         qPrintable(boxes.texts.join(QStringLiteral(" | "))));
            return -1;
        }
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

std::shared_ptr<host::DBusTransport> transport(bool direct)
{
    host::DBusTransport::Options o;
    o.direct = direct;
    return std::make_shared<host::DBusTransport>(o);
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
    e2e::TestBus bus;
    if (!bus.start() || !bus.startHost({file}, 120000)) {
        std::fprintf(stderr, "%s\n", qPrintable(bus.error()));
        return 1;
    }
    const pid_t hostPid = pid_t(bus.hostPid());
    auto direct = transport(true);
    auto viaBus = transport(false);
    // Attach once on each, so that the first command's set-up is not in its figure.
    if (!host::AttachToHost(direct) || !host::AttachToHost(viaBus) || !direct->isDirect()) {
        std::fprintf(stderr, "the host is not reachable on both paths\n");
        return 1;
    }
    const QString all = QStringLiteral("Suppressed  %1 feature(s)").arg(features);
    const int cpus = int(sysconf(_SC_NPROCESSORS_ONLN));

    std::printf("Tacivo walk, %d features, median of %d commands each\n", features, runs);
    std::printf("%-10s %-34s %10s %8s %s\n", "cpus", "case", "µs/feat", "× F", "target");
    bool ok = true;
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
        const char *label = mode.label;
        const double floor = bench::rawPingPong(50000, mode.theirs);
        std::printf("%-10s %-34s %10.1f %8.2f\n", label, "raw AF_UNIX ping-pong (F)", floor, 1.0);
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
            const double us = perFeature(c.transport, QString::fromLatin1(c.search),
                                         c.matching ? all : QString(), features, runs);
            ok = ok && us > 0;
            const QString target =
                c.target > 0 ? QStringLiteral("≤ %1 × F").arg(c.target) : QString();
            std::printf("%-10s %-34s %10.1f %8.2f %s\n", label, c.name, us, us / floor,
                        qPrintable(target));
        }
    }
    bench::pinToCpu(0, -1);
    bus.stop();

    QTemporaryDir drive;
    sim::SimHost model(drive.path());
    if (const QString error = model.open(file); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    auto inProcess = std::make_shared<sim::SimTransport>(model);
    for (bool matching : {true, false}) {
        const double us = perFeature(inProcess, QString::fromLatin1(matching ? "feature" : "zzz"),
                                     matching ? all : QString(), features, runs);
        ok = ok && us > 0;
        std::printf("%-10s %-34s %10.1f\n", "in-process",
                    matching ? "host's model, every feature matching"
                             : "host's model, no feature matching",
                    us);
    }
    return ok ? 0 : 1;
}
