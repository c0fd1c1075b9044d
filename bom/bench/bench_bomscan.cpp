// Benchmark: the scan of a generated assembly in-process, in the CSV and indented forms.
//
// The assembly is computed, not stored (component n has children 10n+1 .. 10n+10), so what the
// process holds beyond its start is what the scan and the output keep.
#include "scannow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

// Stands in for the host by working out each answer from the object path in the call. Only the two
// totals set in the constructor are kept, so the tree takes no memory however large it is.
class GeneratedAssembly : public host::Transport
{
  public:
    explicit GeneratedAssembly(int levels) : m_levels(levels)
    {
        // Sums the powers of ten level by level. With levels = 2, width ends at 100 and count at
        // 111, so m_firstLeaf is 11: components 0 to 10 have children, and 11 to 110 are leaves.
        long long count = 1, width = 1;
        for (int i = 0; i < levels; ++i) {
            width *= 10;
            count += width;
        }
        m_count = count;
        m_firstLeaf = count - width;
    }

    long long count() const { return m_count; }

    host::HostResult<host::Handle> createObject(const QString &) override
    {
        return host::Handle(QByteArrayLiteral("/Application"));
    }

    host::HostResult<host::Value> invoke(const host::Call &call) override
    {
        const QByteArray &path = call.object.path();
        // For a component, every member other than Name is answered with the list of children.
        if (path.startsWith("/Component/")) {
            const long long n = path.mid(11).toLongLong();
            // Large enough for the longest name: 12 + 20 + 6 + 20 = 58 characters. The buffer is
            // never zero-terminated, so the texts are built from its length p - buf.
            char buf[64];
            if (call.member == u"Name") {
                // Component 57 is named "Gearbox/Sub-5/Part-57": the parent part is n / 10, and
                // the number at the end makes each name different.
                char *p = buf;
                p = std::copy_n("Gearbox/Sub-", 12, p);
                p = std::to_chars(p, p + 20, n / 10).ptr;
                p = std::copy_n("/Part-", 6, p);
                p = std::to_chars(p, p + 20, n).ptr;
                return host::Value(QString::fromLatin1(buf, p - buf));
            }
            host::HandleList children;
            // A leaf falls through with an empty list, which ends the walk at the last level.
            if (n < m_firstLeaf) {
                children.reserve(10);
                for (long long c = 10 * n + 1; c <= 10 * n + 10; ++c) {
                    char *p = std::copy_n("/Component/", 11, buf);
                    p = std::to_chars(p, p + 20, c).ptr;
                    children << host::Handle(QByteArray(buf, p - buf));
                }
            }
            return host::Value(std::move(children));
        }
        if (call.member == u"ActiveDoc")
            return host::Value(host::Handle(QByteArrayLiteral("/Document/1")));
        if (call.member == u"GetTitle")
            return host::Value(QStringLiteral("Generated.TRXASM"));
        if (call.member == u"GetType")
            return host::Value(std::int32_t(host::DocAssembly));
        if (call.member == u"GetActiveConfiguration")
            return host::Value(host::Handle(QByteArrayLiteral("/Configuration/1")));
        if (call.member == u"GetRootComponent")
            return host::Value(host::Handle(QByteArrayLiteral("/Component/0")));
        return host::Value(host::Empty{});
    }

  private:
    int m_levels;
    long long m_count = 0;
    long long m_firstLeaf = 0;
};

// Writes to stderr, so that a failure doesn't mix with the result lines on stdout.
class NoBoxes : public bom::MessageBoxes
{
  public:
    void show(const QString &text, const QString &, int) override
    {
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
    }
};

// The highest resident size the process has reached so far, which Linux gives in kilobytes. It
// never goes down, so a later run shows growth only where it passes the peak of the runs before
// it.
long peakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void run(int levels, std::int16_t form, const QString &dir)
{
    auto model = std::make_shared<GeneratedAssembly>(levels);
    bom::BomState state;
    NoBoxes boxes;
    // Taken after the model and the state exist, so that the difference covers only the output and
    // the scan.
    const long before = peakRssKb();
    QElapsedTimer t;
    // The time includes opening and ending the output, not just the walk.
    t.start();
    if (!state.output.BeginOutput(form, dir, boxes))
        return;
    state.scan.RunBom(form, model, boxes);
    state.output.EndOutput(boxes);
    const double s = t.nsecsElapsed() / 1e9;
    std::printf("%-9s %9lld components  %7.3f s  %10.0f components/s  peak RSS %6ld MB (+%ld MB)\n",
                form == bom::CsvFile ? "csv" : "indented", model->count(), s, model->count() / s,
                peakRssKb() / 1024, (peakRssKb() - before) / 1024);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::printf("BOM scan in-process, 10 children per node\n");
    // Five levels make 111,111 components and six make 1,111,111.
    for (int levels : {5, 6}) {
        run(levels, bom::CsvFile, dir.path());
        run(levels, bom::IndentedFile, dir.path());
    }
    return 0;
}
