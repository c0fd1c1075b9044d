// The host's own frames: packing and unpacking of calls and results.
#include "frames.h"

#include "signature.h"

#include <cstring>

namespace host::frames {

namespace {
void putLittle(QByteArray &out, std::uint64_t v, int bytes)
{
    const qsizetype at = out.size();
    out.resize(at + bytes);
    char *b = out.data() + at;
    for (int i = 0; i < bytes; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
}

std::uint64_t getLittle(const char *p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= std::uint64_t(std::uint8_t(p[i])) << (8 * i);
    return v;
}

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
        unsigned min = 0;
        unsigned cp = 0;
        if ((c & 0xe0) == 0xc0) {
            more = 1, min = 0x80, cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            more = 2, min = 0x800, cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            more = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p < more)
            return false;
        for (int i = 0; i < more; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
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
} // namespace

void Writer::beginFrame(std::uint32_t serial)
{
    if (m_out.capacity() < 512)
        m_out.reserve(512); // a scan's request and reply fit
    m_frameStart = m_out.size();
    putU32(0);
    putU32(serial);
}

void Writer::endFrame()
{
    patchU32(m_frameStart, std::uint32_t(m_out.size() - m_frameStart - qsizetype(HeaderSize)));
    m_frameStart = -1;
}

void Writer::putU32(std::uint32_t v)
{
    putLittle(m_out, v, 4);
}

void Writer::patchU32(qsizetype at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m_out[at + i] = char((v >> (8 * i)) & 0xff);
}

void Writer::putBytes(std::string_view bytes)
{
    putU32(std::uint32_t(bytes.size()));
    m_out.append(bytes.data(), qsizetype(bytes.size()));
}

bool Writer::putValue(std::string_view type, const Value &value)
{
    const auto kind = kindOfSignature(type);
    if (!kind)
        return false;
    const Value &v = std::holds_alternative<Empty>(value) ? zeroValue(*kind) : value;
    // Its size first, so that a reader can pass over a type it does not know.
    const qsizetype sizeAt = m_out.size();
    putU32(0);
    bool ok = true;
    switch (*kind) {
    case ValueKind::Bool:
        if (const bool *b = std::get_if<bool>(&v))
            putU8(*b ? 1 : 0);
        else
            ok = false;
        break;
    case ValueKind::Int16:
        if (const auto *i = std::get_if<std::int16_t>(&v))
            putLittle(m_out, std::uint16_t(*i), 2);
        else
            ok = false;
        break;
    case ValueKind::Int32:
        if (const auto *i = std::get_if<std::int32_t>(&v))
            putU32(std::uint32_t(*i));
        else if (const auto *s = std::get_if<std::int16_t>(&v))
            putU32(std::uint32_t(std::int32_t(*s)));
        else
            ok = false;
        break;
    case ValueKind::Double:
        if (const double *d = std::get_if<double>(&v))
            putLittle(m_out, bitsOf(*d), 8);
        else
            ok = false;
        break;
    case ValueKind::Text:
        if (const QString *s = std::get_if<QString>(&v))
            m_out.append(s->toUtf8());
        else
            ok = false;
        break;
    case ValueKind::Handle:
        if (const Handle *h = std::get_if<Handle>(&v))
            m_out.append(h->path());
        else
            ok = false;
        break;
    case ValueKind::HandleArray:
        if (const HandleList *l = std::get_if<HandleList>(&v)) {
            putU32(std::uint32_t(l->size()));
            for (const Handle &h : *l)
                putBytes(std::string_view(h.path().constData(), std::size_t(h.path().size())));
        } else {
            ok = false;
        }
        break;
    case ValueKind::DoubleArray:
        if (const DoubleList *l = std::get_if<DoubleList>(&v)) {
            putU32(std::uint32_t(l->size()));
            for (double d : *l)
                putLittle(m_out, bitsOf(d), 8);
        } else {
            ok = false;
        }
        break;
    case ValueKind::Empty:
        ok = false;
        break;
    }
    if (!ok) {
        m_out.truncate(sizeAt);
        return false;
    }
    patchU32(sizeAt, std::uint32_t(m_out.size() - sizeAt - 4));
    return true;
}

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
    if (!need(n))
        return {};
    const std::string_view bytes(m_p, n);
    m_p += n;
    return bytes;
}

bool Reader::getValue(std::string_view type, std::string_view bytes, Value &out)
{
    const auto kind = kindOfSignature(type);
    if (!kind)
        return false;
    Reader in(bytes.data(), bytes.size());
    switch (*kind) {
    case ValueKind::Bool:
        if (bytes.size() != 1 || std::uint8_t(bytes[0]) > 1)
            return false;
        out = bytes[0] == 1;
        return true;
    case ValueKind::Int16:
        if (bytes.size() != 2)
            return false;
        out = std::int16_t(std::uint16_t(getLittle(bytes.data(), 2)));
        return true;
    case ValueKind::Int32:
        if (bytes.size() != 4)
            return false;
        out = std::int32_t(std::uint32_t(getLittle(bytes.data(), 4)));
        return true;
    case ValueKind::Double:
        if (bytes.size() != 8)
            return false;
        out = doubleOf(getLittle(bytes.data(), 8));
        return true;
    case ValueKind::Text: {
        auto text = utf8Text(bytes);
        if (!text)
            return false;
        out = std::move(*text);
        return true;
    }
    case ValueKind::Handle:
        if (!isObjectPath(bytes))
            return false;
        out = Handle(QByteArray(bytes.data(), qsizetype(bytes.size())));
        return true;
    case ValueKind::HandleArray: {
        const std::uint32_t count = in.getU32();
        // Each element takes at least its size field: a count beyond that is a lie.
        if (!in.ok() || count > bytes.size() / 4)
            return false;
        HandleList list;
        list.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string_view p = in.getBytes();
            if (!in.ok() || !isObjectPath(p))
                return false;
            list.append(Handle(QByteArray(p.data(), qsizetype(p.size()))));
        }
        if (!in.atEnd())
            return false;
        out = std::move(list);
        return true;
    }
    case ValueKind::DoubleArray: {
        const std::uint32_t count = in.getU32();
        if (!in.ok() || std::uint64_t(count) * 8 != bytes.size() - 4)
            return false;
        DoubleList list(count);
        for (std::uint32_t i = 0; i < count; ++i)
            list[i] = doubleOf(getLittle(bytes.data() + 4 + 8 * std::size_t(i), 8));
        out = std::move(list);
        return true;
    }
    case ValueKind::Empty:
        break;
    }
    return false;
}

std::optional<FrameHeader> peekHeader(const char *data, std::size_t size)
{
    if (size < HeaderSize)
        return std::nullopt;
    return FrameHeader{std::uint32_t(getLittle(data, 4)), std::uint32_t(getLittle(data + 4, 4))};
}

bool appendCall(Writer &w, const Call &call, std::optional<std::uint32_t> objectFrom)
{
    const MemberInfo &info = call.info();
    const std::string_view in = call.kind == CallKind::PropertySet ? info.out
                                : call.kind == CallKind::Method    ? info.in
                                                                   : std::string_view();
    const auto types = splitSignature(in);
    if (types.size() != call.args.size())
        return false;
    const qsizetype start = w.size();
    if (objectFrom) {
        w.putBytes({});
        w.putU32(*objectFrom);
        w.putBytes(kindName(info.kind));
    } else {
        const QByteArray &path = call.object.path();
        w.putBytes(std::string_view(path.constData(), std::size_t(path.size())));
    }
    w.putBytes(info.name);
    w.putU8(std::uint8_t(call.kind));
    w.putU32(std::uint32_t(types.size()));
    for (qsizetype i = 0; i < types.size(); ++i) {
        w.putBytes(types[i]);
        if (!w.putValue(types[i], call.args[i])) {
            w.truncate(start);
            return false;
        }
    }
    return true;
}

bool readResult(Reader &r, dbus::BatchResult &out)
{
    const std::string_view name = r.getBytes();
    const std::string_view message = r.getBytes();
    const std::uint8_t values = r.getU8();
    if (!r.ok() || values > 1)
        return false;
    out.errorName.assign(name);
    out.message = QString::fromUtf8(message.data(), qsizetype(message.size()));
    out.type.clear();
    out.value = Empty{};
    out.valueRead = true;
    if (values == 0)
        return true;
    const std::string_view type = r.getBytes();
    const std::string_view bytes = r.getBytes();
    if (!r.ok())
        return false;
    out.type.assign(type);
    out.valueRead = r.getValue(type, bytes, out.value);
    return true;
}

bool readCall(Reader &r, dbus::BatchCall &out)
{
    const std::string_view path = r.getBytes();
    out.objectFrom.reset();
    out.objectKind.clear();
    if (path.empty()) {
        out.objectFrom = r.getU32();
        const std::string_view kind = r.getBytes();
        if (!kindFromName(kind))
            return false;
        out.objectKind.assign(kind);
    } else if (!isObjectPath(path)) {
        return false;
    }
    const std::string_view member = r.getBytes();
    out.kind = r.getU8();
    const std::uint32_t count = r.getU32();
    if (!r.ok() || !isUtf8(member))
        return false;
    out.path = QByteArray(path.data(), qsizetype(path.size()));
    out.member.assign(member);
    out.args.clear();
    out.types.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string_view type = r.getBytes();
        const std::string_view bytes = r.getBytes();
        if (!r.ok())
            return false;
        Value v;
        if (r.getValue(type, bytes, v)) {
            out.types.append(std::string(type));
            out.args.append(std::move(v));
        } else {
            out.types.append(std::string());
            out.args.append(Empty{});
        }
    }
    return true;
}

bool appendResult(Writer &w, std::string_view type, const Value &value)
{
    const qsizetype start = w.size();
    w.putBytes({});
    w.putBytes({});
    if (type.empty()) {
        w.putU8(0);
        return true;
    }
    w.putU8(1);
    w.putBytes(type);
    if (w.putValue(type, value))
        return true;
    w.truncate(start);
    return false;
}

void appendError(Writer &w, std::string_view name, const QString &message)
{
    w.putBytes(name);
    const QByteArray text = message.toUtf8();
    w.putBytes(std::string_view(text.constData(), std::size_t(text.size())));
    w.putU8(0);
}

} // namespace host::frames
