// Benchmark: the scan of a generated assembly in-process, in the CSV and indented forms.
//
// The host's model is built before the clock starts; the memory figure is what the process gained
// during the scan itself, which must not grow with the size of the assembly.
#include "processmemory.h"
#include "scannow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

namespace {

// An in-process host holding an assembly of 10 children per node, as a host holds its model: every
// name and child list is made once, and calls hand out shared copies.
class StoredAssembly : public host::Transport
{
  public:
    explicit StoredAssembly(int levels)
    {
        long long count = 1, width = 1;
        for (int i = 0; i < levels; ++i) {
            width *= 10;
            count += width;
        }
        const long long firstLeaf = count - width;
        m_names.reserve(std::size_t(count));
        m_children.resize(std::size_t(firstLeaf));
        for (long long n = 0; n < count; ++n)
            m_names.push_back(QStringLiteral("Gearbox/Sub-%1/Part-%2").arg(n / 10).arg(n));
        for (long long n = 0; n < firstLeaf; ++n) {
            host::HandleList &list = m_children[std::size_t(n)];
            list.reserve(10);
            for (long long c = 10 * n + 1; c <= 10 * n + 10; ++c)
                list << host::Handle("/Component/" + QByteArray::number(c));
        }
    }

    long long count() const { return qsizetype(m_names.size()); }

    host::HostResult<host::Handle> createObject(const QString &) override
    {
        return host::Handle(QByteArrayLiteral("/Application"));
    }

    host::HostResult<host::Value> invoke(const host::Call &call) override
    {
        const QByteArray &path = call.object.path();
        if (path.startsWith("/Component/")) {
            std::size_t n = 0;
            std::from_chars(path.constData() + 11, path.constData() + path.size(), n);
            if (call.member == host::Member::ComponentName)
                return host::Value(m_names[n]);
            return host::Value(n < m_children.size() ? m_children[n] : host::HandleList{});
        }
        if (call.member == host::Member::ApplicationActiveDoc)
            return host::Value(host::Handle(QByteArrayLiteral("/Document/1")));
        if (call.member == host::Member::DocumentGetTitle)
            return host::Value(QStringLiteral("Generated.TRXASM"));
        if (call.member == host::Member::DocumentGetType)
            return host::Value(std::int32_t(host::DocAssembly));
        if (call.member == host::Member::DocumentGetActiveConfiguration)
            return host::Value(host::Handle(QByteArrayLiteral("/Configuration/1")));
        if (call.member == host::Member::ConfigurationGetRootComponent)
            return host::Value(host::Handle(QByteArrayLiteral("/Component/0")));
        return host::Value(host::Empty{});
    }

  private:
    std::vector<QString> m_names;
    std::vector<host::HandleList> m_children;
};

class NoBoxes : public bom::MessageBoxes
{
  public:
    void show(const QString &text, const QString &, toolkit::MessageStyle) override
    {
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
    }
};

void run(int levels, std::int16_t form, const QString &dir)
{
    auto model = std::make_shared<StoredAssembly>(levels);
    bom::BomState state;
    NoBoxes boxes;
    // The peak is reset, so each scan's own peak is seen apart from the model's construction.
    bench::resetPeak();
    const long before = bench::selfKb("VmRSS:");
    QElapsedTimer t;
    t.start();
    if (!state.output.BeginOutput(form, dir, boxes))
        return;
    state.scan.RunBom(form, model, boxes);
    state.output.EndOutput(boxes);
    const double s = t.nsecsElapsed() / 1e9;
    std::printf("%-10s %9lld components  %7.3f s  %10.0f components/s  scan peak +%ld kB "
                "(process %ld MB before)\n",
                form == bom::CsvFile ? "csv" : "indented", model->count(), s, model->count() / s,
                std::max(0L, bench::selfKb("VmHWM:") - before), before / 1024);
}

// The generated host's own share: the same Name and GetChildren calls, with no scan around them.
void hostAlone(int levels)
{
    auto model = std::make_shared<StoredAssembly>(levels);
    std::vector<host::Handle> handles;
    handles.reserve(std::size_t(model->count()));
    for (long long n = 0; n < model->count(); ++n)
        handles.emplace_back("/Component/" + QByteArray::number(n));
    QElapsedTimer t;
    t.start();
    long long seen = 0;
    for (long long n = 0; n < model->count(); ++n) {
        const host::Handle &h = handles[std::size_t(n)];
        auto a = model->invoke(host::callOf(h, host::Member::ComponentName));
        auto b = model->invoke(host::callOf(h, host::Member::ComponentGetChildren));
        seen += a.ok() + b.ok();
    }
    const double s = t.nsecsElapsed() / 1e9;
    std::printf("host alone %9lld components  %7.3f s  %10.0f components/s (%lld replies)\n",
                model->count(), s, model->count() / s, seen);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::printf("BOM scan in-process, 10 children per node\n");
    for (int levels : {5, 6}) {
        run(levels, bom::CsvFile, dir.path());
        run(levels, bom::IndentedFile, dir.path());
    }
    hostAlone(6);
    return 0;
}
