// An iterative JSON reader: an explicit stack of open containers instead of recursion, nodes of
// 32 bytes in blocks, and places worked out only for the fault that is reported.
#include "jsontree.h"

#include "hostvalue.h"

#include <QHash>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <tuple>

namespace sim {

// Turns JSON text into a flat tree of nodes and answers questions about it by node index.
// JsonTree::parse keeps the text and lets JsonReader fill the nodes, strings and keys in one pass;
// on a fault it turns the reader's byte offset into a line and column, then empties the tree.
// Nodes stand in the order their values begin, so a container's first child is the node right
// after it and later siblings are chained through next. Nodes keep byte offsets, so line and
// column need the text held since the parse. The free functions at the end format bytes, texts and
// numbers for messages and JSON output.
static_assert(sizeof(JsonTree::Stored) == 32);

namespace {

// Stands in for the text of a node that is no string and for the key of a node that is no object
// member, where there is no index to look up.
const QString NoText;

// Member names are kept once each, up to this many different ones; names beyond are kept as
// they come, so that an object of many distinct names costs no more than before.
constexpr std::size_t MaxSharedKeys = 4096;

// Appends one code point as one to four bytes: the lead byte carries the length and the top bits,
// each following byte six more bits. U+20AC takes the third branch and gives E2 82 AC. The range
// is not checked here; readString passes only code points that are neither zero nor a surrogate.
void appendUtf8(QByteArray &out, char32_t cp)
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

} // namespace

// Reads the text into the tree's storage; a fault is kept as a sentence and a byte offset.
class JsonReader
{
  public:
    // Takes pointers into the tree's text, so m_text and m_start must be set before the reader is
    // made and stay unchanged while it runs.
    explicit JsonReader(JsonTree &tree)
        : m_tree(tree), m_begin(tree.m_text.constData()), m_p(m_begin + tree.m_start),
          m_end(m_begin + tree.m_text.size())
    {
    }

    bool run();

    QString error;
    // Counted from the start of the whole text, a byte-order mark included, which is what
    // JsonTree::place takes.
    std::int64_t errorOffset = 0;

  private:
    // An open container and its last child so far.
    struct Open
    {
        // An index rather than a reference; the container's type and child count are looked up
        // through it.
        int node;
        // -1 until the first child is added; from then on the node whose next is set when another
        // child arrives.
        int lastChild;
    };

    bool atEnd() const { return m_p >= m_end; }
    // Reads without a bounds check, so callers must have ruled out atEnd first.
    char peek() const { return *m_p; }
    void advance() { ++m_p; }
    void skipSpace()
    {
        while (!atEnd() && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }
    // The fault is placed at the current position, so callers leave m_p on the offending byte. It
    // returns false so that a caller can fail and return in one statement.
    bool fail(const QString &what)
    {
        error = what;
        errorOffset = m_p - m_begin;
        return false;
    }
    // Words the fault differently at the end of the text, where there is no character to point at.
    bool failHere(const char *expected)
    {
        if (atEnd())
            return fail(
                QStringLiteral("unexpected end of text, expected %1").arg(QLatin1String(expected)));
        return fail(QStringLiteral("expected %1").arg(QLatin1String(expected)));
    }
    JsonTree::Stored &addNode(JsonNode::Type type);
    // A string's UTF-8: a view of the text when it holds no escape, else decoded into m_decoded.
    bool readString(QByteArrayView &out);
    bool readStringValue(JsonTree::Stored &node);
    bool readNumber(double &out);
    bool readLiteral(const char *word);
    // An object member's name and its ':', into m_pendingKey.
    bool readMemberName(const char *expected);
    std::int32_t keyIndex(QByteArrayView utf8);
    // Whether each member name of the object stands once; else fails at the second one.
    bool uniqueKeys(int object);
    // At a byte of 0x80 or more inside a string: steps over one well-formed UTF-8 sequence, or
    // fails there.
    bool skipUtf8();

    JsonTree &m_tree;
    const char *m_begin;
    const char *m_p;
    const char *m_end;
    std::vector<Open> m_open; // the containers not yet closed, innermost last
    // Handed from readMemberName to the next addNode, which takes it and resets it to -1. The root
    // and array elements therefore have no key.
    std::int32_t m_pendingKey = -1;
    // Reused for each string with escapes, so a view that readString gave of it holds only until
    // the next such string is decoded.
    QByteArray m_decoded;
    // From a name's decoded UTF-8 to its index in the tree's keys, so a name written with an
    // escape and the same name written plainly share one entry.
    QHash<QByteArray, std::int32_t> m_keyIndex;
};

// Adds a node for the value starting at m_p and links it to the innermost open container. It must
// run before m_p moves past the value's first byte, and before a new container is pushed on
// m_open, or the container would become its own parent.
JsonTree::Stored &JsonReader::addNode(JsonNode::Type type)
{
    const int index = int(m_tree.m_nodes.size());
    JsonTree::Stored &n = m_tree.m_nodes.append();
    n.type = type;
    n.boolean = false;
    n.key = m_pendingKey;
    n.childCount = 0;
    n.next = -1;
    n.number = 0;
    // The place of the value itself; for an object member that is after the name and the colon.
    n.offset = m_p - m_begin;
    m_pendingKey = -1;
    if (!m_open.empty()) {
        Open &parent = m_open.back();
        // The previous sibling learns its successor only now. For [7,8] the array is node 0, 7 is
        // node 1 and 8 is node 2: adding 8 sets node 1's next to 2, while node 2 keeps -1 as the
        // end of the chain.
        if (parent.lastChild >= 0)
            m_tree.m_nodes[std::size_t(parent.lastChild)].next = index;
        parent.lastChild = index;
        ++m_tree.m_nodes[std::size_t(parent.node)].childCount;
    }
    return n;
}

std::int32_t JsonReader::keyIndex(QByteArrayView utf8)
{
    std::vector<QString> &keys = m_tree.m_keys;
    // Wraps the bytes without copying them, which is enough for a lookup that ends before the view
    // does.
    const QByteArray probe = QByteArray::fromRawData(utf8.data(), utf8.size());
    const auto found = m_keyIndex.constFind(probe);
    if (found != m_keyIndex.cend())
        return *found;
    const auto index = std::int32_t(keys.size());
    keys.push_back(QString::fromUtf8(utf8));
    // Once the table is full, a name not in it gets a new index each time it occurs. Equal names
    // can then have different indices, which is why uniqueKeys and member compare the texts and
    // not the indices.
    if (m_keyIndex.size() < qsizetype(MaxSharedKeys))
        m_keyIndex.insert(utf8.toByteArray(), index);
    return index;
}

// Runs when the object's closing brace is reached, with all its members linked. Sorting brings
// equal names together, so an object of n members needs about n log n comparisons instead of one
// for each pair.
bool JsonReader::uniqueKeys(int object)
{
    const auto &nodes = m_tree.m_nodes;
    const auto &keys = m_tree.m_keys;
    const JsonTree::Stored &o = nodes[std::size_t(object)];
    if (o.childCount < 2)
        return true;
    std::vector<int> members;
    members.reserve(std::size_t(o.childCount));
    // Follows the sibling chain, since nested values lie between the members in the node order.
    for (int c = object + 1; c >= 0; c = nodes[std::size_t(c)].next)
        members.push_back(c);
    const auto keyOf = [&](int node) -> const QString & {
        return keys[std::size_t(nodes[std::size_t(node)].key)];
    };
    // Sorted by name, then by place: a repeated name is reported where it stands again.
    std::stable_sort(members.begin(), members.end(),
                     [&](int a, int b) { return keyOf(a) < keyOf(b); });
    int repeated = -1;
    // Keeps the repeat with the lowest node index, which is the earliest in the text. For
    // {"b":1,"a":2,"b":3,"a":4} the sorted members are 2, 4, 1, 3; node 4 is found first, then
    // node 3 replaces it, so "b" is reported.
    for (std::size_t i = 1; i < members.size(); ++i) {
        if (keyOf(members[i]) == keyOf(members[i - 1]) && (repeated < 0 || members[i] < repeated))
            repeated = members[i];
    }
    if (repeated < 0)
        return true;
    // Set directly rather than through fail, which would place the fault at the closing brace.
    error = QStringLiteral("the member \"%1\" is given twice").arg(keyOf(repeated));
    errorOffset = nodes[std::size_t(repeated)].offset;
    return false;
}

bool JsonReader::skipUtf8()
{
    // Gives 0 past the end of the text. As 0 is no valid following byte, a sequence cut off by the
    // end fails below without a read beyond it.
    const auto byte = [this](std::ptrdiff_t i) {
        return m_end - m_p > i ? static_cast<unsigned char>(m_p[i]) : 0u;
    };
    const unsigned lead = byte(0);
    // Stays 0 for bytes that cannot start a sequence: the continuation bytes 80 to BF, C0 and C1,
    // which could only begin overlong forms, and F5 upwards.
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
    // Only the second byte has a range that depends on the lead; later ones are always 80 to BF.
    // ED A0 80 would be the surrogate U+D800 and fails here, because A0 is above the limit 9F set
    // for ED.
    bool ok = length > 0 && byte(1) >= low && byte(1) <= high;
    for (int i = 2; ok && i < length; ++i)
        ok = byte(i) >= 0x80 && byte(i) <= 0xBF;
    if (!ok)
        return fail(QStringLiteral("invalid UTF-8 (byte 0x%1)")
                        .arg(QString::number(lead, 16).rightJustified(2, QLatin1Char('0'))));
    // Moves only after the whole sequence has passed, so a fault is placed at its lead byte.
    m_p += length;
    return true;
}

// Checks and decodes in one pass, copying nothing until the first backslash. The result is a view
// and must be used or copied before the next call.
bool JsonReader::readString(QByteArrayView &out)
{
    // At the opening quote.
    advance();
    const char *start = m_p;
    QByteArray &buf = m_decoded;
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
            // Remembered because skipUtf8 moves m_p, and the sequence still has to be copied if
            // decoding has begun.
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
        // The first escape switches to the buffer, taking along what was passed so far. For ab\tc
        // the buffer gets "ab" here, then the tab, then "c" through the plain branch above.
        if (!escaped) {
            buf.clear();
            buf.append(start, m_p - start);
            escaped = true;
        }
        advance();
        if (atEnd())
            return fail(QStringLiteral("unterminated string"));
        const char e = peek();
        // Reads exactly four hex digits into v. On a bad digit or the end of the text it stops
        // there, so the fault is placed at that spot.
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
            // Past the 'u', since hex4 expects to stand on the first digit.
            advance();
            char32_t cp;
            if (!hex4(cp))
                return fail(QStringLiteral("bad \\u escape"));
            if (cp == 0)
                return fail(QStringLiteral("\\u0000 in a string: a text cannot hold NUL"));
            if (cp >= 0xD800 && cp < 0xDC00) {
                // A high surrogate stands only with the low one that follows it.
                char32_t low;
                // The length is tested first, so that neither of the two bytes is read beyond the
                // text.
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
        // Steps over the letter of a one-character escape; it was left in place until now so that
        // an unknown escape is reported at the letter.
        advance();
    }
    out = escaped ? QByteArrayView(buf) : QByteArrayView(start, m_p - start);
    advance(); // the closing quote
    return true;
}

bool JsonReader::readStringValue(JsonTree::Stored &node)
{
    QByteArrayView utf8;
    if (!readString(utf8))
        return false;
    // The node holds the index of its text in m_strings, taken before the append below adds that
    // entry.
    node.text = std::int64_t(m_tree.m_strings.size());
    m_tree.m_strings.append() = QString::fromUtf8(utf8);
    return true;
}

// Walks the number by JSON's grammar first and converts only afterwards, because std::from_chars
// alone would also take forms that JSON forbids, such as "1." or "01". The caller has already seen
// a '-' or a digit at m_p.
bool JsonReader::readNumber(double &out)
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
    // A leading zero stands alone. For 012 the number ends after the 0, and the 1 is then refused
    // by run as text where a comma, a closing bracket or the end belongs.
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
    // Converts independently of the locale, so the decimal point stays a point everywhere. A value
    // too large for a double, such as 1e999, is an error rather than infinity.
    auto res = std::from_chars(start, m_p, out);
    if (res.ec != std::errc() || !std::isfinite(out))
        return fail(QStringLiteral("number out of range"));
    return true;
}

// Leaves m_p just after the colon, where run then expects the value. The caller skips the space
// before the name, and expected words the fault for its situation.
bool JsonReader::readMemberName(const char *expected)
{
    if (atEnd() || peek() != '"')
        return failHere(expected);
    QByteArrayView utf8;
    if (!readString(utf8))
        return false;
    m_pendingKey = keyIndex(utf8);
    skipSpace();
    if (atEnd() || peek() != ':')
        return failHere("':'");
    advance();
    return true;
}

// Compares byte by byte, so a fault is placed at the first letter that differs. Letters after a
// complete word, as in "truex", are refused by run's check of what follows a value.
bool JsonReader::readLiteral(const char *word)
{
    for (const char *w = word; *w; ++w) {
        if (atEnd() || peek() != *w)
            return fail(QStringLiteral("unknown word, expected %1").arg(QLatin1String(word)));
        advance();
    }
    return true;
}

// Alternates between two states: the top of the outer loop expects a value, the inner loop handles
// what may follow one. Nesting grows m_open on the heap and not the call stack, so deep input
// cannot overflow the stack.
bool JsonReader::run()
{
    for (;;) {
        // A value is expected here.
        skipSpace();
        if (atEnd())
            return failHere("a value");
        const char c = peek();
        if (c == '{' || c == '[') {
            const bool isObject = c == '{';
            // The index the new node is about to get; it is read before addNode makes the node.
            const int n = int(m_tree.m_nodes.size());
            addNode(isObject ? JsonNode::Object : JsonNode::Array);
            advance();
            skipSpace();
            // An empty container is complete at once: it is never pushed on m_open and goes
            // straight to the checks after a value.
            if (!atEnd() && peek() == (isObject ? '}' : ']')) {
                advance();
            } else {
                m_open.push_back({n, -1});
                if (isObject && !readMemberName("a member name in quotes or '}'"))
                    return false;
                // Back to expecting a value, now the first element or the value of the first
                // member. A closing bracket is no longer accepted there, so [1,] fails at the
                // bracket.
                continue;
            }
        } else if (c == '"') {
            if (!readStringValue(addNode(JsonNode::String)))
                return false;
        } else if (c == 't' || c == 'f') {
            addNode(JsonNode::Bool).boolean = c == 't';
            if (!readLiteral(c == 't' ? "true" : "false"))
                return false;
        } else if (c == 'n') {
            addNode(JsonNode::Null);
            if (!readLiteral("null"))
                return false;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            if (!readNumber(addNode(JsonNode::Number).number))
                return false;
        } else {
            return fail(QStringLiteral("unexpected character '%1', expected a value")
                            .arg(printableByte(c)));
        }

        // After a value: close containers until one expects another element.
        for (;;) {
            skipSpace();
            // No container is open, so the document's single top-level value is complete and only
            // white space may follow.
            if (m_open.empty()) {
                if (!atEnd())
                    return fail(QStringLiteral("unexpected text after the end of the document"));
                return true;
            }
            const int container = m_open.back().node;
            const bool isObject = m_tree.m_nodes[std::size_t(container)].type == JsonNode::Object;
            if (atEnd())
                return failHere(isObject ? "',' or '}'" : "',' or ']'");
            const char d = peek();
            if (d == (isObject ? '}' : ']')) {
                if (isObject && !uniqueKeys(container))
                    return false;
                advance();
                m_open.pop_back();
                // The closed container is itself a value in the one around it, so the same checks
                // run again. For [[1]] the two brackets are handled by two rounds of this loop.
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
            // After the comma, and in an object after the next name and colon, a value must
            // follow: back to the outer loop.
            break;
        }
    }
}

JsonTree::JsonTree() = default;
JsonTree::~JsonTree() = default;

void JsonTree::clear()
{
    m_text = QByteArray();
    m_start = 0;
    m_nodes.clear();
    m_strings.clear();
    m_keys.clear();
    m_count = 0;
}

// Replaces whatever the tree held. On failure the tree is left empty and only the error sentence
// with its line and column remains.
bool JsonTree::parse(const QByteArray &text)
{
    clear();
    m_error.clear();
    m_text = text;
    // A byte-order mark is no character of the document.
    if (text.startsWith("\xEF\xBB\xBF"))
        m_start = 3;
    JsonReader r(*this);
    if (r.run()) {
        m_count = m_nodes.size();
        return true;
    }
    m_error = r.error;
    // Must come before clear, since place reads the text and the start offset that clear drops.
    std::tie(m_errorLine, m_errorColumn) = place(r.errorOffset);
    clear();
    return false;
}

// Scans from the start of the text on each call, so its cost grows with the offset; it is meant
// for single places, not for every node. Lines and columns count from 1, and a byte-order mark
// takes up no column.
std::pair<std::int64_t, std::int64_t> JsonTree::place(std::int64_t offset) const
{
    const char *begin = m_text.constData() + m_start;
    const char *at = m_text.constData() + offset;
    std::int64_t line = 1;
    const char *lineStart = begin;
    for (const char *p = begin; p < at;) {
        const void *nl = std::memchr(p, '\n', std::size_t(at - p));
        if (!nl)
            break;
        ++line;
        p = static_cast<const char *>(nl) + 1;
        lineStart = p;
    }
    // Columns count characters, not the continuation bytes of UTF-8.
    std::int64_t column = 1;
    // Bytes of the form 10xxxxxx are not counted. If the line starts with two spaces and "é" in
    // quotes, a fault after one more space has 7 bytes before it, one of them a continuation byte,
    // and gets column 7.
    for (const char *p = lineStart; p < at; ++p)
        column += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    return {line, column};
}

// The index must be that of an existing node; it is not checked.
JsonNode JsonTree::node(int index) const
{
    const Stored &s = m_nodes[std::size_t(index)];
    return JsonNode{s.type,
                    s.boolean,
                    s.type == JsonNode::String ? 0.0 : s.number,
                    s.type == JsonNode::String ? m_strings[std::size_t(s.text)] : NoText,
                    s.key >= 0 ? m_keys[std::size_t(s.key)] : NoText,
                    s.childCount > 0 ? index + 1 : -1,
                    s.next,
                    s.childCount};
}

std::int64_t JsonTree::line(int index) const
{
    return place(m_nodes[std::size_t(index)].offset).first;
}

std::int64_t JsonTree::column(int index) const
{
    return place(m_nodes[std::size_t(index)].offset).second;
}

// Walks the members in order, so a lookup takes time in proportion to their number. A node that is
// no object gives -1, the same as a missing name.
int JsonTree::member(int object, QStringView key) const
{
    const Stored &o = m_nodes[std::size_t(object)];
    // The empty case must be caught here: with no children, the node at object + 1 belongs to
    // something else or does not exist.
    if (o.type != JsonNode::Object || o.childCount == 0)
        return -1;
    for (int c = object + 1; c >= 0; c = m_nodes[std::size_t(c)].next)
        if (m_keys[std::size_t(m_nodes[std::size_t(c)].key)] == key)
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

// Plain ASCII comes back as it is, anything else as a hex escape: a tab gives \x09, the byte E9
// gives \xe9.
QString printableByte(char byte)
{
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7F)
        return QString(QLatin1Char(char(c)));
    return QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0'));
}

// Replaces only control characters and DEL, so a line break in the text becomes \x0a and cannot
// split a message. Letters beyond ASCII stay as they are, unlike in printableByte.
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

// JSON has no way to write infinity or NaN, so those become null and are read back as a null node,
// not as a number.
QString jsonNumber(double d)
{
    if (!std::isfinite(d))
        return QStringLiteral("null");
    return host::formatDouble(d);
}

} // namespace sim
