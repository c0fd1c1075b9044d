// An iterative JSON reader: an explicit stack of open containers instead of recursion.
#include "jsontree.h"

#include "hostvalue.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace sim {

namespace {

class Reader
{
  public:
    Reader(const QByteArray &text, std::vector<JsonNode> &nodes)
        : m_p(text.constData()), m_end(text.constData() + text.size()), m_nodes(nodes)
    {
        // A byte-order mark is no character of the document.
        if (text.startsWith("\xEF\xBB\xBF"))
            m_p += 3;
    }

    bool run();

    QString error;
    std::int64_t errorLine = 0;
    std::int64_t errorColumn = 0;

  private:
    bool atEnd() const { return m_p >= m_end; }
    char peek() const { return *m_p; }
    void advance()
    {
        if (*m_p == '\n') {
            ++m_line;
            m_column = 1;
        } else if ((static_cast<unsigned char>(*m_p) & 0xC0) != 0x80) {
            ++m_column; // columns count characters, not the continuation bytes of UTF-8
        }
        ++m_p;
    }
    void skipSpace()
    {
        while (!atEnd() && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            advance();
    }
    bool fail(const QString &what)
    {
        error = what;
        errorLine = m_line;
        errorColumn = m_column;
        return false;
    }
    bool failHere(const char *expected)
    {
        if (atEnd())
            return fail(
                QStringLiteral("unexpected end of text, expected %1").arg(QLatin1String(expected)));
        return fail(QStringLiteral("expected %1").arg(QLatin1String(expected)));
    }
    int addNode(int parent, JsonNode::Type type);
    bool readString(QString &out);
    bool readNumber(double &out);
    bool readLiteral(const char *word);
    // An object member's name and its ':', into m_pendingKey.
    bool readMemberName(const char *expected);
    // Whether each member name of the object stands once; else fails at the second one.
    bool uniqueKeys(int object);
    // At a byte of 0x80 or more inside a string: steps over one well-formed UTF-8 sequence, or
    // fails there.
    bool skipUtf8();

    const char *m_p;
    const char *m_end;
    std::vector<JsonNode> &m_nodes;
    std::int64_t m_line = 1;
    std::int64_t m_column = 1;
    QString m_pendingKey;
};

int Reader::addNode(int parent, JsonNode::Type type)
{
    const int index = int(m_nodes.size());
    JsonNode n;
    n.type = type;
    n.line = m_line;
    n.column = m_column;
    n.key = std::move(m_pendingKey);
    m_pendingKey = QString();
    m_nodes.push_back(std::move(n));
    if (parent >= 0) {
        JsonNode &p = m_nodes[std::size_t(parent)];
        if (p.lastChild >= 0)
            m_nodes[std::size_t(p.lastChild)].next = index;
        else
            p.firstChild = index;
        p.lastChild = index;
        ++p.childCount;
    }
    return index;
}

static void appendUtf8(QByteArray &out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool Reader::uniqueKeys(int object)
{
    const JsonNode &o = m_nodes[std::size_t(object)];
    if (o.childCount < 2)
        return true;
    std::vector<int> members;
    members.reserve(std::size_t(o.childCount));
    for (int c = o.firstChild; c >= 0; c = m_nodes[std::size_t(c)].next)
        members.push_back(c);
    // Sorted by name, then by place: a repeated name is reported where it stands again.
    std::stable_sort(members.begin(), members.end(), [this](int a, int b) {
        return m_nodes[std::size_t(a)].key < m_nodes[std::size_t(b)].key;
    });
    int repeated = -1;
    for (std::size_t i = 1; i < members.size(); ++i) {
        const JsonNode &n = m_nodes[std::size_t(members[i])];
        if (n.key == m_nodes[std::size_t(members[i - 1])].key &&
            (repeated < 0 || members[i] < repeated))
            repeated = members[i];
    }
    if (repeated < 0)
        return true;
    const JsonNode &n = m_nodes[std::size_t(repeated)];
    error = QStringLiteral("the member \"%1\" is given twice").arg(n.key);
    errorLine = n.line;
    errorColumn = n.column;
    return false;
}

bool Reader::skipUtf8()
{
    const auto byte = [this](std::ptrdiff_t i) {
        return m_end - m_p > i ? static_cast<unsigned char>(m_p[i]) : 0u;
    };
    const unsigned lead = byte(0);
    int length = 0;
    unsigned low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    }
    bool ok = length > 0 && byte(1) >= low && byte(1) <= high;
    for (int i = 2; ok && i < length; ++i)
        ok = byte(i) >= 0x80 && byte(i) <= 0xBF;
    if (!ok)
        return fail(QStringLiteral("invalid UTF-8 (byte 0x%1)")
                        .arg(QString::number(lead, 16).rightJustified(2, QLatin1Char('0'))));
    for (int i = 0; i < length; ++i)
        advance();
    return true;
}

bool Reader::readString(QString &out)
{
    // At the opening quote.
    advance();
    const char *start = m_p;
    QByteArray buf;
    bool escaped = false;
    for (;;) {
        if (atEnd())
            return fail(QStringLiteral("unterminated string"));
        const unsigned char c = static_cast<unsigned char>(peek());
        if (c == '"')
            break;
        if (c < 0x20)
            return fail(QStringLiteral("control character in a string"));
        if (c >= 0x80) {
            const char *at = m_p;
            if (!skipUtf8())
                return false;
            if (escaped)
                buf.append(at, m_p - at);
            continue;
        }
        if (c != '\\') {
            if (escaped)
                buf += char(c);
            advance();
            continue;
        }
        if (!escaped) {
            buf = QByteArray(start, m_p - start);
            escaped = true;
        }
        advance();
        if (atEnd())
            return fail(QStringLiteral("unterminated string"));
        const char e = peek();
        auto hex4 = [this](char32_t &v) {
            v = 0;
            for (int i = 0; i < 4; ++i) {
                if (atEnd())
                    return false;
                const char h = peek();
                int d = (h >= '0' && h <= '9')   ? h - '0'
                        : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                        : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                 : -1;
                if (d < 0)
                    return false;
                v = v * 16 + char32_t(d);
                advance();
            }
            return true;
        };
        switch (e) {
        case '"':
            buf += '"';
            break;
        case '\\':
            buf += '\\';
            break;
        case '/':
            buf += '/';
            break;
        case 'b':
            buf += '\b';
            break;
        case 'f':
            buf += '\f';
            break;
        case 'n':
            buf += '\n';
            break;
        case 'r':
            buf += '\r';
            break;
        case 't':
            buf += '\t';
            break;
        case 'u': {
            advance();
            char32_t cp;
            if (!hex4(cp))
                return fail(QStringLiteral("bad \\u escape"));
            if (cp == 0)
                return fail(QStringLiteral("\\u0000 in a string: a text cannot hold NUL"));
            if (cp >= 0xD800 && cp < 0xDC00) {
                // A high surrogate stands only with the low one that follows it.
                char32_t low;
                if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                    return fail(QStringLiteral("lone surrogate in a \\u escape"));
                advance();
                advance();
                if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                    return fail(QStringLiteral("bad surrogate pair"));
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return fail(QStringLiteral("lone surrogate in a \\u escape"));
            }
            appendUtf8(buf, cp);
            continue; // hex4 has advanced past the digits
        }
        default:
            return fail(QStringLiteral("unknown escape \\%1").arg(printableByte(e)));
        }
        advance();
    }
    out = escaped ? QString::fromUtf8(buf) : QString::fromUtf8(start, m_p - start);
    advance(); // the closing quote
    return true;
}

bool Reader::readNumber(double &out)
{
    const char *start = m_p;
    auto digits = [this] {
        int n = 0;
        while (!atEnd() && peek() >= '0' && peek() <= '9') {
            advance();
            ++n;
        }
        return n;
    };
    if (peek() == '-')
        advance();
    if (atEnd())
        return fail(QStringLiteral("bad number"));
    if (peek() == '0')
        advance();
    else if (digits() == 0)
        return fail(QStringLiteral("bad number"));
    if (!atEnd() && peek() == '.') {
        advance();
        if (digits() == 0)
            return fail(QStringLiteral("bad number: digits expected after the point"));
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
        advance();
        if (!atEnd() && (peek() == '+' || peek() == '-'))
            advance();
        if (digits() == 0)
            return fail(QStringLiteral("bad number: digits expected in the exponent"));
    }
    auto res = std::from_chars(start, m_p, out);
    if (res.ec != std::errc() || !std::isfinite(out))
        return fail(QStringLiteral("number out of range"));
    return true;
}

bool Reader::readMemberName(const char *expected)
{
    if (atEnd() || peek() != '"')
        return failHere(expected);
    if (!readString(m_pendingKey))
        return false;
    skipSpace();
    if (atEnd() || peek() != ':')
        return failHere("':'");
    advance();
    return true;
}

bool Reader::readLiteral(const char *word)
{
    for (const char *w = word; *w; ++w) {
        if (atEnd() || peek() != *w)
            return fail(QStringLiteral("unknown word, expected %1").arg(QLatin1String(word)));
        advance();
    }
    return true;
}

bool Reader::run()
{
    std::vector<int> open; // the containers not yet closed, innermost last
    for (;;) {
        // A value is expected here.
        skipSpace();
        if (atEnd())
            return failHere("a value");
        const int parent = open.empty() ? -1 : open.back();
        const char c = peek();
        if (c == '{' || c == '[') {
            const bool isObject = c == '{';
            const int n = addNode(parent, isObject ? JsonNode::Object : JsonNode::Array);
            advance();
            skipSpace();
            if (!atEnd() && peek() == (isObject ? '}' : ']')) {
                advance();
            } else {
                open.push_back(n);
                if (isObject && !readMemberName("a member name in quotes or '}'"))
                    return false;
                continue;
            }
        } else if (c == '"') {
            const int n = addNode(parent, JsonNode::String);
            if (!readString(m_nodes[std::size_t(n)].text))
                return false;
        } else if (c == 't' || c == 'f') {
            const int n = addNode(parent, JsonNode::Bool);
            if (!readLiteral(c == 't' ? "true" : "false"))
                return false;
            m_nodes[std::size_t(n)].boolean = c == 't';
        } else if (c == 'n') {
            addNode(parent, JsonNode::Null);
            if (!readLiteral("null"))
                return false;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const int n = addNode(parent, JsonNode::Number);
            if (!readNumber(m_nodes[std::size_t(n)].number))
                return false;
        } else {
            return fail(QStringLiteral("unexpected character '%1', expected a value")
                            .arg(printableByte(c)));
        }

        // After a value: close containers until one expects another element.
        for (;;) {
            skipSpace();
            if (open.empty()) {
                if (!atEnd())
                    return fail(QStringLiteral("unexpected text after the end of the document"));
                return true;
            }
            const bool isObject = m_nodes[std::size_t(open.back())].type == JsonNode::Object;
            if (atEnd())
                return failHere(isObject ? "',' or '}'" : "',' or ']'");
            const char d = peek();
            if (d == (isObject ? '}' : ']')) {
                if (isObject && !uniqueKeys(open.back()))
                    return false;
                advance();
                open.pop_back();
                continue;
            }
            if (d != ',')
                return failHere(isObject ? "',' or '}'" : "',' or ']'");
            advance();
            if (isObject) {
                skipSpace();
                if (!readMemberName("a member name in quotes"))
                    return false;
            }
            break;
        }
    }
}

} // namespace

bool JsonTree::parse(const QByteArray &text)
{
    m_nodes.clear();
    m_error.clear();
    Reader r(text, m_nodes);
    if (r.run())
        return true;
    m_nodes.clear();
    m_error = r.error;
    m_errorLine = r.errorLine;
    m_errorColumn = r.errorColumn;
    return false;
}

int JsonTree::member(int object, QStringView key) const
{
    const JsonNode &o = node(object);
    if (o.type != JsonNode::Object)
        return -1;
    for (int c = o.firstChild; c >= 0; c = node(c).next)
        if (node(c).key == key)
            return c;
    return -1;
}

QString JsonTree::typeName(JsonNode::Type type)
{
    switch (type) {
    case JsonNode::Null:
        return QStringLiteral("null");
    case JsonNode::Bool:
        return QStringLiteral("a boolean");
    case JsonNode::Number:
        return QStringLiteral("a number");
    case JsonNode::String:
        return QStringLiteral("a string");
    case JsonNode::Array:
        return QStringLiteral("an array");
    case JsonNode::Object:
        return QStringLiteral("an object");
    }
    return QString();
}

QString printableByte(char byte)
{
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7F)
        return QString(QLatin1Char(char(c)));
    return QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0'));
}

QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += printableByte(char(c.unicode()));
        else
            out += c;
    }
    return out;
}

QString jsonQuoted(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString jsonNumber(double d)
{
    if (!std::isfinite(d))
        return QStringLiteral("null");
    return host::formatDouble(d);
}

} // namespace sim
