// Benchmark, run by hand: tralvex-bom --format csv on generated STEP assemblies, against the
// window's scan of the same file in the same run, and the command's peak memory by size.
//
//   bench_bom_cli [usages...]        (default: 10000 100000 1000000)
//
// For each size, on a private bus with tralvex-sim: the STEP load (OpenDoc); the BOM window's Scan
// Now in the CSV form (the window shown, from the click to the end of the scan); the same routine
// without a window; the same routine in a new process of its own, its scan timed inside it (what
// a new process costs the scan, its start not counted); the command on the active document (start
// to exit); and the command given the file (it opens, scans and closes it). Wall times are
// medians; the command's peak resident set is its VmHWM, read as it runs. Run it with
// QT_QPA_PLATFORM=offscreen where there is no display.
#include "generatedstep.h"
#include "hostobjects.h"
#include "processmemory.h"
#include "scannow.h"
#include "testbus.h"

#include "bomform.h"
#include "hostconnection.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct ChildRun
{
    double seconds = 0;
    long maxRssKb = 0;
    int status = -1;
};

// Runs the program with its standard output into outFile and waits for it.
ChildRun runChild(const QStringList &argv, const QString &outFile)
{
    std::vector<QByteArray> bytes;
    for (const QString &a : argv)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char *> args;
    for (QByteArray &b : bytes)
        args.push_back(b.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = QFile::encodeName(outFile);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    ChildRun r;
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        return r;
    // The peak resident set of the program itself: VmHWM of its own address space, read until it
    // ends. (wait4()'s ru_maxrss would also count this process's memory, which the child shares
    // until it execs.)
    const QString statusFile = QStringLiteral("/proc/%1/status").arg(pid);
    // Read seldom (on one core the reading would slow the command), but wake at its end: the time
    // is taken when it exits, not at the next reading.
    const int exited = int(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        r.maxRssKb = std::max(r.maxRssKb, bench::statusKb(statusFile, "VmHWM:"));
        if (exited < 0) {
            usleep(20000);
            continue;
        }
        pollfd end{exited, POLLIN, 0};
        if (poll(&end, 1, 20) == 0)
            continue;
        waitpid(pid, &status, 0);
        break;
    }
    r.seconds = double(t.nsecsElapsed()) / 1e9;
    if (exited >= 0)
        close(exited);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

class QuietView : public bom::ScanView
{
  public:
    void setText(const QString &) override {}
    void setBusy(bool) override {}
};

class PrintedBoxes : public bom::MessageBoxes
{
  public:
    void show(const QString &text, const QString &, toolkit::MessageStyle style) override
    {
        if (style != toolkit::MessageStyle::Ok)
            std::fprintf(stderr, "box: %s\n", qPrintable(text));
    }
};

// The window's Scan Now in the CSV form, in the folder given, from the click to the end of the
// scan; its seconds, or -1 when it failed.
double windowScan(const QString &folder)
{
    PrintedBoxes boxes;
    bom::BOMForm form(host::connectToHost(), &boxes);
    form.show();
    QCoreApplication::processEvents();
    form.findChild<QRadioButton *>(QStringLiteral("Output_Option_1"))->click();
    const QString was = QDir::currentPath();
    QDir::setCurrent(folder); // where the window writes its files
    QElapsedTimer t;
    t.start();
    form.findChild<QPushButton *>(QStringLiteral("ScanNow"))->click();
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    QDir::setCurrent(was);
    return form.state().scan.ScanDone ? seconds : -1;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The window's routine alone, as its Scan Now handler calls it, in the CSV form into the folder;
// its seconds, or -1 when it failed.
double routineScan(const QString &folder)
{
    bom::BomState state;
    QuietView view;
    PrintedBoxes boxes;
    const auto transport = host::connectToHost();
    QElapsedTimer t;
    t.start();
    bom::ScanNow(state, bom::CsvFile, folder, 0, transport, view, boxes);
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    return state.scan.ScanDone ? seconds : -1;
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--scan-in") == 0) {
        // The routine in this process, just started: its seconds, the start not counted.
        QCoreApplication app(argc, argv);
        const double seconds = routineScan(QString::fromLocal8Bit(argv[2]));
        std::printf("%.6f\n", seconds);
        return seconds < 0 ? 1 : 0;
    }
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::max(1, atoi(argv[i])));
    if (sizes.empty())
        sizes = {10000, 100000, 1000000};
    const QString bom = QStringLiteral(TRALVEX_BOM_EXE);

    std::printf("%9s %11s %9s %9s %10s %9s %9s %7s %9s %8s %10s %9s %11s %11s\n", "usages",
                "components", "load s", "window s", "routine s", "new proc", "cli s", "ratio",
                "/routine", "min rat", "cli+file s", "load %", "cli peak kB", "+file kB");
    int failures = 0;
    for (int usages : sizes) {
        QTemporaryDir dir;
        const QString step = dir.filePath(QStringLiteral("Generated.stp"));
        {
            QFile f(step);
            if (!f.open(QIODevice::WriteOnly) || f.write(bench::generatedStep(usages)) < 0)
                return 1;
        }
        e2e::TestBus bus;
        if (!bus.start() || !bus.startHost({}, 120000)) {
            std::fprintf(stderr, "%s\n", qPrintable(bus.error()));
            return 1;
        }
        // Many runs below a million: the ratio of two wall times of a few tenths of a second moves
        // by a tenth from run to run on a shared machine; the medians and the minimums settle it.
        const int runs = usages >= 1000000 ? 1 : 11;
        std::vector<double> load, window, routine, fresh, cli, cliFile;
        long cliPeak = 0, cliFilePeak = 0;
        long long components = 0;
        for (int run = 0; run < runs; ++run) {
            // Opened as the command opens it, with as long a wait.
            host::HostConnection::Options longWait;
            longWait.timeout = std::chrono::minutes(30);
            const auto loader = host::connectToHost(longWait);
            const auto app = host::createHostApplication(loader);
            QElapsedTimer t;
            t.start();
            const auto opened = app ? app->OpenDoc(step, host::DocAssembly)
                                    : host::HostResult<host::HostDocument>(app.error());
            load.push_back(double(t.nsecsElapsed()) / 1e9);
            if (!opened || opened->isEmpty()) {
                std::fprintf(stderr, "the host did not open %s\n", qPrintable(step));
                return 1;
            }

            // The window's Scan Now, then its routine alone, as the handler calls it.
            window.push_back(windowScan(dir.path()));
            const QByteArray windowCsv = readAll(dir.filePath(QStringLiteral("csv.txt")));
            components = windowCsv.count('\n');
            routine.push_back(routineScan(dir.path()));
            if (window.back() < 0 || routine.back() < 0 ||
                readAll(dir.filePath(QStringLiteral("csv.txt"))) != windowCsv) {
                std::fprintf(stderr, "the window's scans differ\n");
                ++failures;
            }

            // The same routine in a process of its own, its scan timed inside it.
            const QString freshOut = dir.filePath(QStringLiteral("fresh.txt"));
            const ChildRun n = runChild(
                {QCoreApplication::applicationFilePath(), QStringLiteral("--scan-in"), dir.path()},
                freshOut);
            fresh.push_back(n.status == 0 ? readAll(freshOut).trimmed().toDouble() : -1);

            // The command on the same active document.
            const QString out = dir.filePath(QStringLiteral("cli.csv"));
            const ChildRun c =
                runChild({bom, QStringLiteral("--format"), QStringLiteral("csv")}, out);
            cli.push_back(c.seconds);
            cliPeak = std::max(cliPeak, c.maxRssKb);
            if (c.status != 0 || readAll(out) != windowCsv) {
                std::fprintf(stderr, "the command's bill differs from the window's\n");
                ++failures;
            }

            // Closed, then the command opens, scans and closes it itself.
            app->CloseDoc(QStringLiteral("Generated.stp"));
            const ChildRun f =
                runChild({bom, QStringLiteral("--format"), QStringLiteral("csv"), step}, out);
            cliFile.push_back(f.seconds);
            cliFilePeak = std::max(cliFilePeak, f.maxRssKb);
            if (f.status != 0 || readAll(out) != windowCsv) {
                std::fprintf(stderr, "the command's bill of the file differs from the window's\n");
                ++failures;
            }
        }
        const double w = median(window), r = median(routine), c = median(cli), cf = median(cliFile),
                     l = median(load), nf = median(fresh);
        const double fastest = *std::min_element(cli.begin(), cli.end()) /
                               *std::min_element(window.begin(), window.end());
        std::printf(
            "%9d %11lld %9.2f %9.3f %10.3f %9.3f %9.3f %6.2fx %8.2fx %7.2fx %10.2f %8.0f%% %11ld "
            "%11ld\n",
            usages, components, l, w, r, nf, c, c / w, c / r, fastest, cf, 100.0 * l / cf, cliPeak,
            cliFilePeak);
        std::fflush(stdout);
        bus.stop();
    }
    return failures == 0 ? 0 : 1;
}
