// The host's frames, version 1: greetings, calls and results written and read.
#include "frames.h"

#include <algorithm>
#include <cstring>

namespace host::frames {

namespace {
// Appends the lowest bytes of v, least significant first, whatever the machine's own order: 0x1234
// in two bytes goes out as 34 12. Higher bits that do not fit are dropped.
void putLittle(QByteArray &out, std::uint64_t v, int bytes)
{
    const qsizetype at = out.size();
    out.resize(at + bytes);
    // Taken after the resize, which may move the buffer.
    char *b = out.data() + at;
    for (int i = 0; i < bytes; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
}

// Does no bounds check: the caller makes sure that many bytes are there. Each char passes through
// uint8_t first, since a negative char would otherwise spread ones over the higher bytes.
std::uint64_t getLittle(const char *p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= std::uint64_t(std::uint8_t(p[i])) << (8 * i);
    return v;
}

// Copies the representation rather than converting the number, so -0.0 and the bits of a NaN
// survive the trip through doubleOf().
std::uint64_t bitsOf(double d)
{
    std::uint64_t u = 0;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

double doubleOf(std::uint64_t u)
{
    double d = 0;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// Strict UTF-8 without NUL, as D-Bus requires of its strings: shortest forms, no surrogates,
// nothing above U+10FFFF.
bool isUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        const unsigned c = *p++;
        if (c < 0x80) {
            if (c == 0)
                return false;
            continue;
        }
        int more = 0;
        // The smallest code point that needs this many bytes. It is how overlong forms are caught:
        // C0 80 decodes to 0, which is below 0x80.
        unsigned min = 0;
        unsigned cp = 0;
        if ((c & 0xe0) == 0xc0) {
            more = 1, min = 0x80, cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            more = 2, min = 0x800, cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            more = 3, min = 0x10000, cp = c & 0x07;
        } else {
            // A continuation byte with no lead before it, or a lead of F8 and above.
            return false;
        }
        if (end - p < more)
            return false;
        for (int i = 0; i < more; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then
            // 0x20AC.
            cp = (cp << 6) | (p[i] & 0x3f);
        }
        p += more;
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
    }
    return true;
}

std::optional<QString> utf8Text(std::string_view bytes)
{
    // QString::fromUtf8() replaces bad bytes instead of failing, so the check must come before it.
    if (!isUtf8(bytes))
        return std::nullopt;
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// An object path as D-Bus allows it: "/" or "/" elements of [A-Za-z0-9_], no empty element.
bool isObjectPath(std::string_view p)
{
    if (p.empty() || p.front() != '/')
        return false;
    if (p.size() == 1)
        return true;
    // The loop below looks only at the character before, so a slash at the end needs its own test.
    if (p.back() == '/')
        return false;
    char previous = 0;
    for (char c : p) {
        const bool ok = c == '/' ? previous != '/'
                                 : (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                       (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
        previous = c;
    }
    return true;
}

// Every item a reader takes has at least this many bytes: a call (object form, two sizes, a
// call kind, an argument count) and a result (its form byte and a tag).
constexpr std::size_t MinCallSize = 1 + 4 + 4 + 4 + 1 + 4;
constexpr std::size_t MinResultSize = 2;

// The view owns nothing: the array must outlive it, which is why converted text is kept in a named
// variable by the callers.
std::string_view viewOf(const QByteArray &b)
{
    return std::string_view(b.constData(), std::size_t(b.size()));
}

// The object of a call: a handle's path, or the index of the earlier call that yields it.
enum class ObjectForm : std::uint8_t { Handle = 0, FromEarlierCall = 1 };
// A result: a value, or an error's code and detail.
enum class ResultForm : std::uint8_t { Value = 0, Error = 1 };
} // namespace

// --- greeting

std::optional<std::uint16_t> commonVersion(VersionRange a, VersionRange b)
{
    // The overlap of both ranges, of which the highest version is taken: 1 to 3 and 2 to 5 overlap
    // in 2 to 3 and give 3. Version 0 is never agreed, because in the host's greeting it means a
    // refusal.
    const std::uint16_t low = std::max(a.lowest, b.lowest);
    const std::uint16_t high = std::min(a.highest, b.highest);
    if (low > high || high == 0)
        return std::nullopt;
    return high;
}

QByteArray clientGreeting(VersionRange speaks)
{
    QByteArray out(Magic.data(), qsizetype(Magic.size()));
    putLittle(out, speaks.lowest, 2);
    putLittle(out, speaks.highest, 2);
    return out;
}

namespace {
// Whether what has arrived can still be the start of Magic: a client that sends something else
// is told apart at its first byte.
bool startsLikeMagic(std::string_view in)
{
    const std::size_t n = std::min(in.size(), Magic.size());
    return in.substr(0, n) == Magic.substr(0, n);
}
} // namespace

// Incomplete asks the caller to try again from the same start with more bytes. out and used are
// set only with Read; used tells how much to take off the input, as more may already have arrived
// behind the greeting.
Greeting readClientGreeting(std::string_view in, VersionRange &out, std::size_t &used)
{
    // Tested before the length, so a peer speaking something else is refused at once instead of
    // being waited for.
    if (!startsLikeMagic(in))
        return Greeting::Malformed;
    if (in.size() < ClientGreetingSize)
        return Greeting::Incomplete;
    const char *p = in.data() + Magic.size();
    const VersionRange range{std::uint16_t(getLittle(p, 2)), std::uint16_t(getLittle(p + 2, 2))};
    if (range.lowest == 0 || range.lowest > range.highest)
        return Greeting::Malformed;
    out = range;
    used = ClientGreetingSize;
    return Greeting::Read;
}

// The version must not be 0: readHostGreeting() would then take the greeting for a refusal and
// wait for a reason.
QByteArray acceptGreeting(std::uint16_t version)
{
    QByteArray out(Magic.data(), qsizetype(Magic.size()));
    putLittle(out, version, 2);
    return out;
}

QByteArray refuseGreeting(const QString &reason)
{
    QByteArray text = reason.toUtf8();
    if (std::size_t(text.size()) > MaxReason) {
        // Cut at a character's start, so the reason stays UTF-8.
        qsizetype cut = qsizetype(MaxReason);
        // text[cut] is the first byte to be dropped. While it is a continuation byte the cut would
        // split a character, so it moves back to that character's lead byte and the whole
        // character goes.
        while (cut > 0 && (std::uint8_t(text[cut]) & 0xc0) == 0x80)
            --cut;
        text.truncate(cut);
    }
    QByteArray out(Magic.data(), qsizetype(Magic.size()));
    // Version 0 marks the refusal; the reason's size and its bytes follow.
    putLittle(out, 0, 2);
    putLittle(out, std::uint64_t(text.size()), 4);
    out += text;
    return out;
}

// Works in stages, as the greeting's length depends on its contents: an accepted version ends it,
// a refusal goes on with a size and then the reason. Each stage returns Incomplete until its bytes
// are there.
Greeting readHostGreeting(std::string_view in, HostGreeting &out, std::size_t &used)
{
    if (!startsLikeMagic(in))
        return Greeting::Malformed;
    if (in.size() < HostGreetingSize)
        return Greeting::Incomplete;
    const auto version = std::uint16_t(getLittle(in.data() + Magic.size(), 2));
    if (version != 0) {
        out = HostGreeting{version, {}};
        used = HostGreetingSize;
        return Greeting::Read;
    }
    if (in.size() < HostGreetingSize + 4)
        return Greeting::Incomplete;
    const auto size = std::size_t(getLittle(in.data() + HostGreetingSize, 4));
    // Checked before waiting for the reason itself, so an oversized claim fails now rather than
    // keeping the caller reading.
    if (size > MaxReason)
        return Greeting::Malformed;
    if (in.size() < HostGreetingSize + 4 + size)
        return Greeting::Incomplete;
    auto reason = utf8Text(in.substr(HostGreetingSize + 4, size));
    if (!reason)
        return Greeting::Malformed;
    out = HostGreeting{0, std::move(*reason)};
    used = HostGreetingSize + 4 + size;
    return Greeting::Read;
}

// --- frames

void Writer::beginFrame(std::uint32_t serial)
{
    if (m_out.capacity() < 512)
        m_out.reserve(512); // a scan's request and reply fit
    // Kept as an offset, since the buffer may move while the frame grows. The frame may also start
    // behind others already in the buffer.
    m_frameStart = m_out.size();
    // Holds the place of the payload size, unknown until endFrame() patches it.
    putU32(0);
    putU32(serial);
}

void Writer::endFrame()
{
    // The size leaves out the header: a frame with 20 bytes behind its header gets 20 here.
    patchU32(m_frameStart, std::uint32_t(m_out.size() - m_frameStart - qsizetype(HeaderSize)));
    m_frameStart = -1;
}

void Writer::putU16(std::uint16_t v)
{
    putLittle(m_out, v, 2);
}

void Writer::putU32(std::uint32_t v)
{
    putLittle(m_out, v, 4);
}

// Overwrites four bytes that must already be in the buffer; nothing is appended.
void Writer::patchU32(qsizetype at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m_out[at + i] = char((v >> (8 * i)) & 0xff);
}

// The size goes first and no NUL follows, so Reader::getBytes() knows the end without searching.
void Writer::putBytes(std::string_view bytes)
{
    putU32(std::uint32_t(bytes.size()));
    m_out.append(bytes.data(), qsizetype(bytes.size()));
}

void Writer::putValue(const Value &value)
{
    // The tag alone tells the reader how to read what follows, so it has to come first. An Empty
    // value is its tag and nothing more.
    putU8(tagOf(kindOf(value)));
    struct Put
    {
        Writer &w;
        void operator()(Empty) const {}
        void operator()(bool b) const { w.putU8(b ? 1 : 0); }
        // The cast keeps the two's complement bits: -2 goes out as fe ff, and getValue() casts it
        // back.
        void operator()(std::int16_t i) const { w.putU16(std::uint16_t(i)); }
        void operator()(std::int32_t i) const { w.putU32(std::uint32_t(i)); }
        void operator()(double d) const { putLittle(w.m_out, bitsOf(d), 8); }
        void operator()(const QString &s) const
        {
            const QByteArray utf8 = s.toUtf8();
            w.putBytes(viewOf(utf8));
        }
        void operator()(const Handle &h) const { w.putBytes(viewOf(h.path())); }
        void operator()(const HandleList &l) const
        {
            w.putU32(std::uint32_t(l.size()));
            for (const Handle &h : l)
                w.putBytes(viewOf(h.path()));
        }
        void operator()(const DoubleList &l) const
        {
            w.putU32(std::uint32_t(l.size()));
            for (double d : l)
                putLittle(w.m_out, bitsOf(d), 8);
        }
    };
    std::visit(Put{*this}, value);
}

// Failure sticks: once a read runs short, later ones fail as well and yield zeros or empty views.
// That lets callers read several fields in a row and test ok() once afterwards.
bool Reader::need(std::size_t n)
{
    if (!m_ok || std::size_t(m_end - m_p) < n) {
        m_ok = false;
        return false;
    }
    return true;
}

std::uint8_t Reader::getU8()
{
    if (!need(1))
        return 0;
    return std::uint8_t(*m_p++);
}

std::uint16_t Reader::getU16()
{
    if (!need(2))
        return 0;
    const auto v = std::uint16_t(getLittle(m_p, 2));
    m_p += 2;
    return v;
}

std::uint32_t Reader::getU32()
{
    if (!need(4))
        return 0;
    const auto v = std::uint32_t(getLittle(m_p, 4));
    m_p += 4;
    return v;
}

std::string_view Reader::getBytes()
{
    const std::uint32_t n = getU32();
    // A size that could not be read comes back as 0, but need(0) still fails then, because m_ok is
    // already false.
    if (!need(n))
        return {};
    // Points into the reader's buffer; callers copy what they keep.
    const std::string_view bytes(m_p, n);
    m_p += n;
    return bytes;
}

Value Reader::getValue()
{
    const std::optional<ValueKind> kind = kindOfTag(getU8());
    // A failed getU8() returns 0, which is also the tag of Empty, so the reader's state is tested
    // before the kind is used.
    if (!m_ok)
        return Empty{};
    if (!kind) {
        fail();
        return Empty{};
    }
    switch (*kind) {
    case ValueKind::Empty:
        return Empty{};
    case ValueKind::Bool: {
        const std::uint8_t b = getU8();
        // Just 0 and 1 are accepted, so a truth value has a single form on the wire.
        if (b > 1)
            fail();
        return m_ok && b == 1;
    }
    case ValueKind::Int16:
        return std::int16_t(getU16());
    case ValueKind::Int32:
        return std::int32_t(getU32());
    case ValueKind::Double:
        if (!need(8))
            return 0.0;
        m_p += 8;
        return doubleOf(getLittle(m_p - 8, 8));
    case ValueKind::Text: {
        auto text = utf8Text(getBytes());
        // After a short read the view is empty, which would pass as valid text; m_ok tells the two
        // apart.
        if (!m_ok || !text) {
            fail();
            return QString();
        }
        return std::move(*text);
    }
    case ValueKind::Handle: {
        const std::string_view p = getBytes();
        if (!m_ok || !isObjectPath(p)) {
            fail();
            return Handle();
        }
        return Handle(QByteArray(p.data(), qsizetype(p.size())));
    }
    case ValueKind::HandleArray: {
        const std::uint32_t count = getU32();
        // Each element takes at least its size field: a count beyond that is a lie.
        if (!m_ok || count > bytesLeft() / 4) {
            fail();
            return HandleList{};
        }
        HandleList list;
        list.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string_view p = getBytes();
            if (!m_ok || !isObjectPath(p)) {
                fail();
                return HandleList{};
            }
            list.append(Handle(QByteArray(p.data(), qsizetype(p.size()))));
        }
        return list;
    }
    case ValueKind::DoubleArray: {
        const std::uint32_t count = getU32();
        // With 20 bytes left at most two doubles fit, so a count of 3 fails before the list is
        // allocated. Dividing the bytes avoids the overflow that multiplying the count could
        // bring.
        if (!m_ok || count > bytesLeft() / 8) {
            fail();
            return DoubleList{};
        }
        DoubleList list(count);
        // The count was checked against the bytes left, so the elements are read without a check
        // each and m_p moves once at the end.
        for (std::uint32_t i = 0; i < count; ++i)
            list[i] = doubleOf(getLittle(m_p + 8 * std::size_t(i), 8));
        m_p += 8 * std::size_t(count);
        return list;
    }
    }
    fail();
    return Empty{};
}

// Takes nothing from the data. nullopt means that too few bytes have arrived, not that the frame
// is bad.
std::optional<FrameHeader> peekHeader(const char *data, std::size_t size)
{
    if (size < HeaderSize)
        return std::nullopt;
    return FrameHeader{std::uint32_t(getLittle(data, 4)), std::uint32_t(getLittle(data + 4, 4))};
}

// The bytes are the format's, fixed: a reordering of the enums must not change them.
std::uint8_t tagOf(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Empty:
        return 0;
    case ValueKind::Bool:
        return 1;
    case ValueKind::Int16:
        return 2;
    case ValueKind::Int32:
        return 3;
    case ValueKind::Double:
        return 4;
    case ValueKind::Text:
        return 5;
    case ValueKind::Handle:
        return 6;
    case ValueKind::HandleArray:
        return 7;
    case ValueKind::DoubleArray:
        return 8;
    }
    // No kind has this byte as its tag, so kindOfTag() refuses it.
    return 0xff;
}

std::optional<ValueKind> kindOfTag(std::uint8_t tag)
{
    // Searches through tagOf(), so the numbers stand in one place. A new kind must be added to
    // this list too, or its values could be written but not read.
    for (ValueKind k :
         {ValueKind::Empty, ValueKind::Bool, ValueKind::Int16, ValueKind::Int32, ValueKind::Double,
          ValueKind::Text, ValueKind::Handle, ValueKind::HandleArray, ValueKind::DoubleArray})
        if (tagOf(k) == tag)
            return k;
    return std::nullopt;
}

std::uint8_t codeByte(HostErrorCode code)
{
    switch (code) {
    case HostErrorCode::NotRunning:
        return 1;
    case HostErrorCode::UnknownMember:
        return 2;
    case HostErrorCode::BadArguments:
        return 3;
    case HostErrorCode::WrongReplyType:
        return 4;
    case HostErrorCode::StaleObject:
        return 5;
    case HostErrorCode::HostGone:
        return 6;
    case HostErrorCode::Timeout:
        return 7;
    case HostErrorCode::Failed:
        return 8;
    }
    // A value outside the enum goes out as Failed, so the reader still gets a code it knows.
    return 8;
}

// The inverse of codeByte(), by the same search as kindOfTag(). No code has the byte 0, so the
// zero of a failed read gives nullopt.
std::optional<HostErrorCode> codeOfByte(std::uint8_t byte)
{
    for (HostErrorCode c :
         {HostErrorCode::NotRunning, HostErrorCode::UnknownMember, HostErrorCode::BadArguments,
          HostErrorCode::WrongReplyType, HostErrorCode::StaleObject, HostErrorCode::HostGone,
          HostErrorCode::Timeout, HostErrorCode::Failed})
        if (codeByte(c) == byte)
            return c;
    return std::nullopt;
}

// objectFrom counts places in the request, not in the caller's list. If the first of three calls
// was refused and not sent, the second has place 0, and a third that takes its object from the
// second carries 0.
FrameCall frameCallOf(const Call &call, std::optional<std::uint32_t> objectFrom)
{
    const MemberInfo &info = call.info();
    FrameCall out;
    if (!objectFrom)
        out.object = call.object;
    out.objectFrom = objectFrom;
    out.kind.assign(kindName(info.kind));
    out.member.assign(info.name);
    out.callKind = call.kind;
    out.args = call.args;
    return out;
}

// nullptr when either the kind or the member is unknown. readCall() lets such names through, so
// the caller has to test for it.
const MemberInfo *memberOf(const FrameCall &call)
{
    const std::optional<ObjectKind> kind = kindFromName(call.kind);
    return kind ? findMember(*kind, call.member) : nullptr;
}

// The order of the fields is the format: readCall() reads them in this same order, and a change
// here needs the same change there.
void appendCall(Writer &w, const FrameCall &call)
{
    if (call.objectFrom) {
        w.putU8(std::uint8_t(ObjectForm::FromEarlierCall));
        w.putU32(*call.objectFrom);
    } else {
        w.putU8(std::uint8_t(ObjectForm::Handle));
        w.putBytes(viewOf(call.object.path()));
    }
    w.putBytes(call.kind);
    w.putBytes(call.member);
    w.putU8(std::uint8_t(call.callKind));
    w.putU32(std::uint32_t(call.args.size()));
    for (const Value &a : call.args)
        w.putValue(a);
}

bool readCall(Reader &r, FrameCall &out)
{
    // Both forms of the object are cleared first, so a reused FrameCall keeps neither from an
    // earlier read.
    out.objectFrom.reset();
    out.object = Handle();
    // An exhausted reader gives 0 here, the Handle form; the ok() test after the path then catches
    // it.
    switch (r.getU8()) {
    case std::uint8_t(ObjectForm::Handle): {
        const std::string_view path = r.getBytes();
        if (!r.ok() || !isObjectPath(path))
            return false;
        out.object = Handle(QByteArray(path.data(), qsizetype(path.size())));
        break;
    }
    case std::uint8_t(ObjectForm::FromEarlierCall):
        out.objectFrom = r.getU32();
        break;
    default:
        return false;
    }
    // The four fields are read without tests between them, relying on the reader's sticky failure.
    // The call kind is range-checked as a byte before it is cast to the enum, and the count may
    // not exceed the bytes left, as an argument takes at least its tag.
    const std::string_view kind = r.getBytes();
    const std::string_view member = r.getBytes();
    const std::uint8_t callKind = r.getU8();
    const std::uint32_t count = r.getU32();
    // Names are ASCII in the member table; anything else names nothing, but must still be text.
    if (!r.ok() || !isUtf8(kind) || !isUtf8(member) ||
        callKind > std::uint8_t(CallKind::PropertySet) || count > r.bytesLeft())
        return false;
    out.kind.assign(kind);
    out.member.assign(member);
    out.callKind = CallKind(callKind);
    out.args.clear();
    out.args.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        Value v = r.getValue();
        if (!r.ok())
            return false;
        out.args.append(std::move(v));
    }
    return true;
}

// Appends to what the writer already holds; a caller reusing one clears it first, as
// FrameTransport::invokeAll() does.
void writeRequest(Writer &w, std::uint32_t serial, std::span<const FrameCall> calls)
{
    w.beginFrame(serial);
    w.putU32(std::uint32_t(calls.size()));
    for (const FrameCall &c : calls)
        appendCall(w, c);
    w.endFrame();
}

bool readRequest(Reader &r, std::vector<FrameCall> &out)
{
    // The whole request is read before any call runs: one that does not read runs none.
    const std::uint32_t count = r.getU32();
    // A call takes at least 18 bytes, so 35 bytes left allow a count of 1. This bounds the resize
    // below by what really arrived.
    if (!r.ok() || count > r.bytesLeft() / MinCallSize)
        return false;
    out.resize(count);
    // A call may take its object only from one before it, so an index of i or more is refused; the
    // first call can thus never use that form.
    for (std::uint32_t i = 0; i < count; ++i)
        if (!readCall(r, out[i]) || (out[i].objectFrom && *out[i].objectFrom >= i))
            return false;
    // Bytes left over mean that both sides disagree about the format, so the request fails as a
    // whole.
    return r.atEnd();
}

// Writes just the count. The caller opens and ends the frame itself and must append exactly this
// many results in between, or readReply() refuses the reply.
void beginReply(Writer &w, std::uint32_t count)
{
    w.putU32(count);
}

void appendResult(Writer &w, const Value &value)
{
    w.putU8(std::uint8_t(ResultForm::Value));
    w.putValue(value);
}

void appendError(Writer &w, HostErrorCode code, const QString &detail)
{
    w.putU8(std::uint8_t(ResultForm::Error));
    w.putU8(codeByte(code));
    const QByteArray text = detail.toUtf8();
    w.putBytes(viewOf(text));
}

bool readResult(Reader &r, FrameResult &out)
{
    out = FrameResult{};
    switch (r.getU8()) {
    case std::uint8_t(ResultForm::Value):
        out.value = r.getValue();
        return r.ok();
    case std::uint8_t(ResultForm::Error): {
        // Code and detail are both taken before the test; a code byte that no HostErrorCode has
        // fails the result.
        const std::optional<HostErrorCode> code = codeOfByte(r.getU8());
        auto detail = utf8Text(r.getBytes());
        if (!r.ok() || !code || !detail)
            return false;
        out.error = code;
        out.detail = std::move(*detail);
        return true;
    }
    default:
        return false;
    }
}

// The reader starts at the payload, behind the header. On false, out may be partly filled and must
// not be used.
bool readReply(Reader &r, std::size_t count, std::vector<FrameResult> &out)
{
    const std::uint32_t got = r.getU32();
    // The count must equal the number of calls sent, since results are matched to calls by
    // position alone. A result takes at least two bytes, so three results in five bytes are
    // refused before the resize.
    if (!r.ok() || got != count || count > r.bytesLeft() / MinResultSize)
        return false;
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        if (!readResult(r, out[i]))
            return false;
    return r.atEnd();
}

} // namespace host::frames
