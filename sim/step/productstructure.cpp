// The reader's answer: a fixed tag, one kind byte, then little-endian counts and lengths before
// each run of bytes, so that the host can check every figure against what it was given.
#include "productstructure.h"

#include <QRegularExpression>

#include <cstring>

namespace sim::step {

namespace {

// Packs a product structure or a refusal into bytes and unpacks them again with every length
// checked. structureAnswer and refusalAnswer append to a buffer opened by begin; readAnswer goes
// through the same fields in the same order with an Input that refuses to read past the end.
// Writer and reader must therefore change together. The caller's structure is emptied first and
// filled only once the whole answer has passed.
constexpr char Tag[8] = {'T', 'R', 'X', 'S', 'T', 'E', 'P', '1'};
constexpr char StructureKind = 'S';
constexpr char RefusalKind = 'R';
// The fewest bytes a definition and a usage take: their numbers and an empty name's length.
constexpr qsizetype DefinitionBytes = 8;
// Parent, child, entity and name length at four bytes each; a definition has only the last two.
constexpr qsizetype UsageBytes = 16;

void putU32(QByteArray &out, std::uint32_t v)
{
    // Shifting fixes the byte order whatever the machine's own: 258 is written as 02 01 00 00.
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                       char((v >> 24) & 0xff)};
    out.append(b, 4);
}

void putText(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // The length counts UTF-8 bytes, not characters: "é" is written with length 2.
    putU32(out, std::uint32_t(utf8.size()));
    out += utf8;
}

QByteArray begin(char kind)
{
    // Tag has no terminating zero, so its size must be given.
    QByteArray out(Tag, sizeof Tag);
    out += kind;
    return out;
}

// A cursor over the answer. It keeps a reference, so the bytes must outlive it. u32 and bytes move
// on only when they succeed.
class Input
{
  public:
    explicit Input(const QByteArray &bytes) : m_bytes(bytes) {}
    qsizetype left() const { return m_bytes.size() - m_at; }
    bool u32(std::uint32_t *v)
    {
        if (left() < 4)
            return false;
        // Read as unsigned: with a signed char, a byte of 0xff would spread ones over the higher
        // bytes.
        const auto *p = reinterpret_cast<const unsigned char *>(m_bytes.constData() + m_at);
        *v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
             std::uint32_t(p[3]) << 24;
        m_at += 4;
        return true;
    }
    bool i32(std::int32_t *v)
    {
        std::uint32_t u = 0;
        if (!u32(&u))
            return false;
        *v = std::int32_t(u);
        return true;
    }
    bool bytes(qsizetype n, QByteArray *out)
    {
        // Comparing n with what is left avoids a sum that could overflow. A length too large for
        // qsizetype may arrive negative, hence the first test.
        if (n < 0 || n > left())
            return false;
        *out = m_bytes.mid(m_at, n);
        m_at += n;
        return true;
    }
    bool text(QString *out)
    {
        std::uint32_t n = 0;
        QByteArray utf8;
        if (!u32(&n) || !bytes(qsizetype(n), &utf8))
            return false;
        *out = QString::fromUtf8(utf8); // bytes that are not UTF-8 become U+FFFD
        return true;
    }

  private:
    const QByteArray &m_bytes;
    qsizetype m_at = 0;
};

// A reason as the host shows it: one line of printable text, no memory addresses.
QString plainReason(QString text)
{
    for (QChar &c : text)
        if (!c.isPrint())
            c = u' ';
    // The second form takes eight or more hex digits with at least one letter: "7f3a00c1" is
    // replaced, while the plain number 12345678 stays.
    static const QRegularExpression address(
        QStringLiteral(R"(\b0[xX][0-9A-Fa-f]+\b|\b(?=[0-9A-Fa-f]*[A-Fa-f])[0-9A-Fa-f]{8,}\b)"));
    text.replace(address, QStringLiteral("(address)"));
    // Also folds the blanks put in for unprintable characters into single ones.
    return text.simplified();
}

} // namespace

QByteArray structureAnswer(const ProductStructure &s)
{
    QByteArray out = begin(StructureKind);
    putU32(out, std::uint32_t(s.definitions.size()));
    putU32(out, std::uint32_t(s.usages.size()));
    for (const auto &d : s.definitions) {
        putU32(out, std::uint32_t(d.entity));
        putText(out, d.productName);
    }
    for (const auto &u : s.usages) {
        putU32(out, std::uint32_t(u.parent));
        putU32(out, std::uint32_t(u.child));
        putU32(out, std::uint32_t(u.entity));
        putText(out, u.instanceName);
    }
    return out;
}

QByteArray refusalAnswer(const QString &reason)
{
    QByteArray out = begin(RefusalKind);
    // A UTF-16 unit takes at most three bytes in UTF-8, so these 256 units need no more than 768
    // and stay within the limit readAnswer enforces.
    putText(out, reason.left(MaxReasonBytes / 4));
    return out;
}

QString readAnswer(const QByteArray &answer, ProductStructure &s, QString *refusal)
{
    s = ProductStructure();
    refusal->clear();
    if (answer.isEmpty())
        return QStringLiteral("no answer");
    if (answer.size() > MaxAnswerBytes)
        return QStringLiteral("larger than %1 MiB").arg(MaxAnswerBytes >> 20);
    // The size is tested first so that memcmp stays within the answer. It also covers the kind
    // byte, which is why the two reads below need no check.
    if (answer.size() < qsizetype(sizeof Tag) + 1 ||
        std::memcmp(answer.constData(), Tag, sizeof Tag) != 0)
        return QStringLiteral("not an answer of this reader");
    Input in(answer);
    QByteArray skipped;
    in.bytes(sizeof Tag, &skipped);
    QByteArray kind;
    in.bytes(1, &kind);
    const QString cut = QStringLiteral("cut short");
    if (kind[0] == RefusalKind) {
        std::uint32_t n = 0;
        QByteArray utf8;
        if (!in.u32(&n) || n > std::uint32_t(MaxReasonBytes))
            return QStringLiteral("a reason longer than %1 bytes").arg(MaxReasonBytes);
        if (!in.bytes(qsizetype(n), &utf8))
            return cut;
        if (in.left() != 0)
            return QStringLiteral("bytes after its end");
        *refusal = plainReason(QString::fromUtf8(utf8));
        // An empty refusal would look to the caller like a structure that was read, so it gets a
        // sentence of its own.
        if (refusal->isEmpty())
            *refusal = QStringLiteral("the STEP reader refused it without a reason");
        return QString();
    }
    if (kind[0] != StructureKind)
        return QStringLiteral("an answer of no known kind");
    // Two definitions and one usage, for instance, need at least 2 * 8 + 16 = 32 bytes after the
    // counts.
    std::uint32_t definitions = 0;
    std::uint32_t usages = 0;
    if (!in.u32(&definitions) || !in.u32(&usages))
        return cut;
    // Counts are checked against the bytes left before anything is allocated for them.
    if (qint64(definitions) * DefinitionBytes + qint64(usages) * UsageBytes > in.left())
        return QStringLiteral("more entries than its bytes can hold");
    // Filled apart from s, so a return halfway leaves the caller with the empty structure.
    ProductStructure found;
    found.definitions.resize(definitions);
    for (auto &d : found.definitions)
        if (!in.i32(&d.entity) || !in.text(&d.productName))
            return cut;
    found.usages.resize(usages);
    for (auto &u : found.usages) {
        std::uint32_t parent = 0;
        std::uint32_t child = 0;
        if (!in.u32(&parent) || !in.u32(&child) || !in.i32(&u.entity) || !in.text(&u.instanceName))
            return cut;
        // Compared while still unsigned, so a negative index written by the other side appears as
        // a huge one and is refused.
        if (parent >= definitions || child >= definitions)
            return QStringLiteral("a usage of a definition it does not hold");
        u.parent = std::int32_t(parent);
        u.child = std::int32_t(child);
    }
    if (in.left() != 0)
        return QStringLiteral("bytes after its end");
    s = std::move(found);
    return QString();
}

} // namespace sim::step
