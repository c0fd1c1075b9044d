// libFuzzer target: the host's dispatch of one automation call. The input is a short run of
// calls (object, member, kind, arguments) on a host holding the samples; every call ends in a
// value or an error, never a crash, and the journal holds one line for each.
#include "members.h"
#include "simhost.h"

#include <QByteArray>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class Input
{
  public:
    Input(const std::uint8_t *data, std::size_t size) : m_p(data), m_end(data + size) {}
    bool atEnd() const { return m_p >= m_end; }
    std::uint8_t byte() { return atEnd() ? 0 : *m_p++; }
    template <typename T> T number()
    {
        T v{};
        const std::size_t n = std::min<std::size_t>(sizeof v, std::size_t(m_end - m_p));
        std::memcpy(&v, m_p, n);
        m_p += n;
        return v;
    }
    QByteArray bytes(std::size_t n)
    {
        n = std::min<std::size_t>(n, std::size_t(m_end - m_p));
        QByteArray out(reinterpret_cast<const char *>(m_p), qsizetype(n));
        m_p += n;
        return out;
    }

  private:
    const std::uint8_t *m_p;
    const std::uint8_t *m_end;
};

const char *const Paths[] = {
    "/Application",
    "/Document/1",
    "/Document/2",
    "/Document/3",
    "/Configuration/1",
    "/Component/1",
    "/Component/2",
    "/Component/14",
    "/Feature/1",
    "/Feature/5",
    "/Selection/1",
    "/Selection/2",
    "/Parameter/1",
    "/Parameter/3",
    "/Component/0",
    "/Nowhere/1",
    "/Document",
    "/Document/01",
    "/Document/18446744073709551615",
    "/Document/18446744073709551616",
};
constexpr std::size_t PathCount = sizeof Paths / sizeof Paths[0];

host::Value value(Input &in)
{
    switch (in.byte() % 9) {
    case 0:
        return host::Empty{};
    case 1:
        return bool(in.byte() & 1);
    case 2:
        return in.number<std::int16_t>();
    case 3:
        return in.number<std::int32_t>();
    case 4:
        return in.number<double>();
    case 5: {
        // Only host paths of the temporary drive: the target must not open or save files of
        // the machine it runs on.
        const QString text = QString::fromUtf8(in.bytes(in.byte()));
        return (in.byte() & 1) ? QStringLiteral("C:\\") + text : text;
    }
    case 6:
        return host::Handle(QByteArray(Paths[in.byte() % PathCount]));
    case 7: {
        host::HandleList list;
        for (int n = in.byte() % 4; n > 0; --n)
            list << host::Handle(QByteArray(Paths[in.byte() % PathCount]));
        return list;
    }
    default: {
        host::DoubleList list;
        for (int n = in.byte() % 4; n > 0; --n)
            list << in.number<double>();
        return list;
    }
    }
}

QTemporaryDir *drive = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("tralvex.sim=false"));
    drive = new QTemporaryDir;
    if (!drive->isValid() ||
        !sim::installSamples(QStringLiteral(TRALVEX_SIM_SAMPLES_SOURCE), drive->path()).isEmpty())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    sim::SimHost host(drive->path());
    // Documents of each kind, so that most handles name an object.
    host.open(QStringLiteral(R"(C:\tralvex\samples\Gearbox.TRXASM)"));
    host.open(QStringLiteral(R"(C:\tralvex\samples\Bracket.TRXMOD)"));
    host.open(QStringLiteral(R"(C:\tralvex\samples\Bracket.TRXDRW)"));

    Input in(data, size);
    std::size_t calls = 0;
    while (!in.atEnd() && calls < 64) {
        const std::uint8_t p = in.byte();
        const QByteArray path =
            p < 2 * PathCount ? QByteArray(Paths[p % PathCount]) : in.bytes(in.byte() % 32);
        const std::uint8_t m = in.byte();
        const auto members = host::allMembers();
        std::string member = m < 2 * members.size() ? std::string(members[m % members.size()].name)
                                                    : in.bytes(in.byte() % 16).toStdString();
        const auto kind = host::CallKind(in.byte() % 3);
        QList<host::Value> args;
        for (int n = in.byte() % 8; n > 0; --n)
            args << value(in);
        // Opening files outside the temporary drive is left out (saving writes only where a
        // document was opened from).
        if (member == "OpenDoc" && (args.isEmpty() || !std::holds_alternative<QString>(args[0]) ||
                                    !std::get<QString>(args[0]).startsWith(QStringLiteral("C:\\"))))
            continue;
        (void)host.invoke(path, member, std::move(args), kind);
        ++calls;
    }
    if (std::size_t(host.journal().size()) != calls) {
        std::fprintf(stderr, "%zu calls, %lld journal lines\n", calls,
                     static_cast<long long>(host.journal().size()));
        std::abort();
    }
    return 0;
}
