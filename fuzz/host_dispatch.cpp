// libFuzzer target: the host's dispatch of automation calls, on a host holding the samples.
// An input that begins with the frames' magic ("TVXFRAME") is what a client sends on the direct
// socket: the host's end answers it piece by piece, and what it writes must be one greeting, then
// (when it accepted a version) one reply frame for each request frame, under its serial, and
// nothing else. Any other input is a short run of calls (object, member, kind, arguments): every
// call ends in a value or an error, never a crash, and the journal holds one line for each.
#include "frames.h"
#include "framestream.h"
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

[[noreturn]] void fail(const char *why)
{
    std::fprintf(stderr, "host_dispatch: %s\n", why);
    std::abort();
}

// Whether a request opens only documents of the temporary drive: the target must not open (and
// so save) files of the machine it runs on.
bool opensOnlyTheDrive(const char *data, std::size_t size)
{
    host::frames::Reader copy(data, size);
    std::vector<host::frames::FrameCall> calls;
    if (!host::frames::readRequest(copy, calls))
        return true; // runs nothing
    for (const host::frames::FrameCall &c : calls)
        if (c.member == "OpenDoc" &&
            (c.args.isEmpty() || !std::holds_alternative<QString>(c.args[0]) ||
             !std::get<QString>(c.args[0]).startsWith(QStringLiteral("C:\\"))))
            return false;
    return true;
}

// The client's bytes, fed to the host's end in pieces of one size, as reads of a socket bring
// them; then what the host wrote, checked against the request frames the client sent whole.
void answerStream(sim::SimHost &host, const char *data, std::size_t size)
{
    using namespace host::frames;
    const std::string_view input(data, size);
    // The request frames the client sent whole, in order, as the host must read them.
    std::vector<std::uint32_t> serials;
    VersionRange theirs;
    std::size_t at = 0;
    if (readClientGreeting(input, theirs, at) == Greeting::Read) {
        while (const auto header = peekHeader(data + at, size - at)) {
            if (header->size > MaxPayload || size - at - HeaderSize < header->size)
                break;
            if (!opensOnlyTheDrive(data + at + HeaderSize, header->size))
                return;
            serials.push_back(header->serial);
            at += HeaderSize + header->size;
        }
    }

    sim::FrameStream stream(
        [&host](Reader &request, Writer &reply) {
            return sim::answerRequest(host, request, reply, std::size_t(1) << 20);
        },
        nullptr);
    QByteArray in;
    Writer out;
    bool open = true;
    const std::size_t piece = size % 61 + 1;
    for (std::size_t i = 0; open && i < size; i += piece) {
        in.append(data + i, qsizetype(std::min(piece, size - i)));
        open = stream.answer(in, out);
    }

    const QByteArray written = out.data();
    if (written.isEmpty()) {
        if (stream.greeted())
            fail("greeted without a greeting");
        return;
    }
    HostGreeting greeting;
    std::size_t used = 0;
    if (readHostGreeting(std::string_view(written.constData(), std::size_t(written.size())),
                         greeting, used) != Greeting::Read)
        fail("the host's greeting does not read");
    if (greeting.version == 0) {
        if (open || stream.greeted() || used != std::size_t(written.size()))
            fail("a refusal that does not end the connection");
        if (commonVersion(theirs, VersionRange{}))
            fail("a version both speak refused");
        return;
    }
    if (greeting.version != commonVersion(theirs, VersionRange{}))
        fail("not the highest version both speak");
    const auto total = std::size_t(written.size());
    std::size_t replies = 0;
    while (used < total) {
        const auto header = peekHeader(written.constData() + used, total - used);
        if (!header || total - used - HeaderSize < header->size)
            fail("a reply frame cut short");
        if (replies >= serials.size() || header->serial != serials[replies])
            fail("a reply under no request's serial");
        ++replies;
        used += HeaderSize + header->size;
    }
    if (open && replies != serials.size())
        fail("a request left unanswered");
}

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

    const auto *bytes = reinterpret_cast<const char *>(data);
    if (std::string_view(bytes, size).starts_with(host::frames::Magic)) {
        answerStream(host, bytes, size);
        return 0;
    }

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
