// Benchmark, run by hand: opening STEP files in the stand-in host, and a BOM scan of one.
//
//   bench_step [usages]
//
// 1. The load (the reader process's parse and answer + the component tree) of the largest shared
//    STEP file, median of several runs; the target is under 1 s. Beside it the same parse in this
//    process, without the reader process: the difference is what the process costs.
// 2. The same for a generated file with 100,000 assembly usages (1,000 sub-assemblies of 99
//    parts each, 100 distinct parts), and the memory the loaded document keeps.
// 3. tralvex-sim opening that file on a private bus, and the BOM scan (CSV form) of it over the
//    direct connection; the host's peak memory.
#include "document.h"
#include "generatedstep.h"
#include "processmemory.h"
#include "scannow.h"
#include "stepparse.h"
#include "stepreader.h"
#include "testbus.h"

#include "hostconnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <vector>

namespace {

const QString SharedStepDir = QStringLiteral(TRALVEX_SOURCE_DIR "/../shared/data/step");

struct LoadFigures
{
    double medianMs = 0;
    std::size_t components = 0;
    long peakGainKb = 0; // VmHWM over the RSS before the load
    long keptKb = 0;     // RSS held with the document loaded, after the reader's memory is freed
};

LoadFigures measureLoad(const QString &path, int runs)
{
    LoadFigures f;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        malloc_trim(0);
        bench::resetPeak();
        const long before = bench::selfKb("VmRSS:");
        QElapsedTimer t;
        t.start();
        sim::Document doc;
        const QString error = sim::step::loadStepDocument(path, doc);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return f;
        }
        malloc_trim(0);
        f.peakGainKb = std::max(0L, bench::selfKb("VmHWM:") - before);
        f.keptKb = std::max(0L, bench::selfKb("VmRSS:") - before);
        f.components = doc.components.size();
    }
    std::sort(ms.begin(), ms.end());
    f.medianMs = ms[ms.size() / 2];
    return f;
}

// The parse in this process (no reader process), and the tree built from it.
double inProcessMs(const QString &path, int runs)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        sim::step::ProductStructure s;
        sim::Document doc;
        if (!sim::step::readProductStructure(path, s).isEmpty() ||
            !sim::step::buildDocument(s, path, doc).isEmpty())
            return -1;
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

QString largestSharedFile()
{
    QString best;
    qint64 size = -1;
    const QFileInfoList files =
        QDir(SharedStepDir)
            .entryInfoList({QStringLiteral("*.stp"), QStringLiteral("*.step")}, QDir::Files);
    for (const QFileInfo &fi : files)
        if (fi.size() > size) {
            size = fi.size();
            best = fi.absoluteFilePath();
        }
    return best;
}

class PrintedBoxes : public bom::MessageBoxes
{
  public:
    void show(const QString &text, const QString &, toolkit::MessageStyle) override
    {
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int usages = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    sim::step::registerStepReader();
    sim::step::setReaderProgram(QStringLiteral(TRALVEX_STEP_READER_EXE));
    QTemporaryDir dir;

    std::printf("%-52s %10s %11s %13s %12s\n", "file", "load ms", "components", "peak gain kB",
                "kept kB");
    const QString largest = largestSharedFile();
    if (largest.isEmpty()) {
        std::printf("(no shared STEP files in %s: skipped)\n", qPrintable(SharedStepDir));
    } else {
        const LoadFigures f = measureLoad(largest, 7);
        std::printf("%-52s %10.1f %11zu %13ld %12ld   (target < 1000 ms; %lld kB file)\n",
                    qPrintable(QFileInfo(largest).fileName()), f.medianMs, f.components,
                    f.peakGainKb, f.keptKb, QFileInfo(largest).size() / 1024);
        std::printf("%-52s %10.1f   (the same parse in this process, no reader process)\n",
                    "  in-process", inProcessMs(largest, 7));
    }

    const QString generated = dir.filePath(QStringLiteral("Generated.stp"));
    {
        QFile f(generated);
        if (!f.open(QIODevice::WriteOnly) || f.write(bench::generatedStep(usages)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(generated));
            return 1;
        }
    }
    const LoadFigures g = measureLoad(generated, 3);
    std::printf("%-52s %10.1f %11zu %13ld %12ld   (%lld kB file)\n",
                qPrintable(QStringLiteral("generated, %1 usages").arg(usages)), g.medianMs,
                g.components, g.peakGainKb, g.keptKb, QFileInfo(generated).size() / 1024);

    e2e::TestBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(bus.error()));
        return 1;
    }
    QElapsedTimer t;
    t.start();
    if (!bus.startHost({generated}, 120000)) {
        std::fprintf(stderr, "%s\n", qPrintable(bus.error()));
        return 1;
    }
    const double hostStartMs = double(t.nsecsElapsed()) / 1e6;
    const QString hostStatus = QStringLiteral("/proc/%1/status").arg(bus.hostPid());
    const long hostAfterOpen = bench::statusKb(hostStatus, "VmRSS:");

    auto transport = host::connectToHost();
    bom::BomState state;
    PrintedBoxes boxes;
    t.start();
    if (!state.output.BeginOutput(bom::CsvFile, dir.path(), boxes))
        return 1;
    state.scan.RunBom(bom::CsvFile, transport, boxes);
    state.output.EndOutput(boxes);
    const double scanS = double(t.nsecsElapsed()) / 1e9;
    if (!transport->usesFrames())
        std::fprintf(stderr, "warning: the host offered no direct socket\n");
    QFile csv(dir.filePath(QStringLiteral("csv.txt")));
    const long long lines = csv.open(QIODevice::ReadOnly) ? csv.readAll().count('\n') : -1;

    std::printf("tralvex-sim started with the generated file: %.0f ms to ready, RSS %ld kB, "
                "peak %ld kB\n",
                hostStartMs, hostAfterOpen, bench::statusKb(hostStatus, "VmHWM:"));
    std::printf("BOM scan (CSV), direct connection: %lld lines in %.2f s, %.0f components/s, "
                "host RSS %ld kB after\n",
                lines, scanS, double(lines) / scanS, bench::statusKb(hostStatus, "VmRSS:"));
    bus.stop();
    return state.scan.ScanDone && lines == static_cast<long long>(g.components) ? 0 : 1;
}
