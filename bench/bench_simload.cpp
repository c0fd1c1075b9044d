// Benchmark, run by hand: the stand-in host loading a large assembly file, its peak memory and
// time, against python's json.load of the same file. Each load runs in a process of its own,
// measured whole from outside (wall time, peak resident set), the two taking turns.
//
//   bench_sim_load [COMPONENTS] [ROUNDS]    (1000000 and 5 by default)
//   bench_sim_load --load FILE              one load in this process (what the rounds start)
#include "document.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

// An assembly of `count` components, ten children each, one a line and indented by depth, with
// names like those of a real tree: about 74 bytes a component.
QByteArray generatedAssembly(int count)
{
    constexpr int Fanout = 10;
    QByteArray out = "{\n  \"type\": \"assembly\",\n  \"root\":\n";
    out.reserve(qsizetype(count) * 80);
    std::vector<std::pair<int, int>> stack; // node, children written
    auto open = [&](int node) {
        out += QByteArray(qsizetype(2 * stack.size() + 2), ' ');
        out += "{\"name\": \"Gearbox/Housing-1/Bearing-" + QByteArray::number(node) +
               "\", \"children\": [";
        stack.push_back({node, 0});
    };
    open(0);
    while (!stack.empty()) {
        auto &[node, done] = stack.back();
        const int child = node * Fanout + 1 + done;
        if (done < Fanout && child < count) {
            out += done > 0 ? ",\n" : "\n";
            ++done;
            open(child);
            continue;
        }
        out += "]}";
        stack.pop_back();
    }
    return out + "\n}\n";
}

struct Run
{
    double ms = -1;
    long peakKb = -1;
};

// Runs a program to its end; its wall time and peak resident set.
Run measure(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    QElapsedTimer t;
    t.start();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    Run r;
    r.ms = double(t.nsecsElapsed()) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    r.peakKb = usage.ru_maxrss;
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

int loadOnce(const QString &file)
{
    sim::Document doc;
    const QString error = sim::loadDocument(file, doc);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return doc.components.empty() ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--load")
        return loadOnce(QString::fromLocal8Bit(argv[2]));

    const int components = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Bench.TRXASM"));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(generatedAssembly(components)) < 0)
            return 1;
    }
    const std::string path = QFile::encodeName(file).toStdString();
    const std::string self =
        QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    const std::vector<std::string> host{self, "--load", path};
    const std::vector<std::string> python{"python3", "-c",
                                          "import json,sys; json.load(open(sys.argv[1]))", path};

    std::vector<double> hostMs, hostMb, pyMs, pyMb;
    for (int round = 0; round < rounds; ++round) {
        // Taking turns, so that neither gets all the warm caches.
        for (bool first : {round % 2 == 0, round % 2 != 0}) {
            const Run r = measure(first ? host : python);
            if (r.ms < 0) {
                std::fprintf(stderr, "a load failed\n");
                return 1;
            }
            (first ? hostMs : pyMs).push_back(r.ms);
            (first ? hostMb : pyMb).push_back(double(r.peakKb) / 1024);
        }
    }
    std::printf("loading an assembly of %d components (%.1f MB), %d rounds, medians:\n", components,
                double(QFile(file).size()) / 1e6, rounds);
    std::printf("  host:   %8.1f ms  peak %7.1f MB\n", median(hostMs), median(hostMb));
    std::printf("  python: %8.1f ms  peak %7.1f MB\n", median(pyMs), median(pyMb));
    std::printf("  host / python: time %.2f x (target <= 0.6), peak %.2f x (target <= 1)\n",
                median(hostMs) / median(pyMs), median(hostMb) / median(pyMb));
    return 0;
}
