// The frames codec: the bytes of values, calls, results and greetings, what the readers refuse,
// and the kept frames of version 1, which every later build must still read or refuse by name.
#include "frames.h"

#include <QFile>
#include <QTest>

#include <bit>
#include <cstring>
#include <limits>
#include <memory>

using namespace host;
namespace frames = host::frames;

// Checks the frames codec in both directions against bytes put together by hand: what the Writer
// yields, and what the readers take or refuse. Small helpers build the expected bytes, the calls
// and the results, and ExactBuffer holds the input of a reader. A test with a _data slot runs once
// for each row of its table, and the tests share no state. The last one reads frames stored in
// files and writes them again to the same bytes. The metatype declared here lets a Value be a
// column of those tables.
Q_DECLARE_METATYPE(host::Value)

namespace {

// Low byte first: 0x1234 gives 34 12. The expected bytes are made here and not by frames::Writer,
// so that the codec is not measured against itself.
QByteArray le16(std::uint16_t v)
{
    QByteArray out(2, '\0');
    out[0] = char(v & 0xff);
    out[1] = char(v >> 8);
    return out;
}

// Byte i holds bits 8*i and up, so 0x01020304 gives 04 03 02 01 on a machine of either byte order.
QByteArray le32(std::uint32_t v)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (8 * i)) & 0xff);
    return out;
}

// Takes the bit pattern of a double, so that the tables can state a NaN or a minus zero exactly.
QByteArray le64(std::uint64_t v)
{
    QByteArray out(8, '\0');
    for (int i = 0; i < 8; ++i)
        out[i] = char((v >> (8 * i)) & 0xff);
    return out;
}

// The size counts bytes, not characters, so text has to be in UTF-8 before it comes here. A plain
// literal ends at its first NUL; bytes with a NUL inside need a QByteArray of explicit length, as
// in the "text-nul" row.
QByteArray sized(const QByteArray &bytes)
{
    return le32(std::uint32_t(bytes.size())) + bytes;
}

// Built by count and character, so that tag(0) is one zero byte and not an empty array.
QByteArray tag(std::uint8_t t)
{
    return QByteArray(1, char(t));
}

// Makes values that no literal can spell, such as a NaN with chosen low bits or the smallest
// denormal, fromBits(1).
double fromBits(std::uint64_t bits)
{
    return std::bit_cast<double>(bits);
}

// The view borrows the array's bytes, so the array must outlive it; a temporary would leave it
// dangling once the statement ends.
std::string_view viewOf(const QByteArray &b)
{
    return std::string_view(b.constData(), std::size_t(b.size()));
}

// Equality that tells doubles apart by their bits: -0.0 from 0.0, one NaN from another.
bool sameValue(const Value &a, const Value &b)
{
    // Must come first: std::get below throws when b holds another alternative than a.
    if (a.index() != b.index())
        return false;
    const auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
    if (const double *d = std::get_if<double>(&a))
        return bits(*d) == bits(std::get<double>(b));
    // A list needs its own loop, as == on the lists would compare the elements as doubles again.
    // The sizes are compared before it, because m is read at l's indices.
    if (const DoubleList *l = std::get_if<DoubleList>(&a)) {
        const DoubleList &m = std::get<DoubleList>(b);
        if (l->size() != m.size())
            return false;
        for (qsizetype i = 0; i < l->size(); ++i)
            if (bits(l->at(i)) != bits(m.at(i)))
                return false;
        return true;
    }
    // The alternatives left hold no doubles, so their own == is exact.
    return a == b;
}

// The bytes at exactly their size on the heap, so that a read one past the end is a sanitizer
// report rather than a read of QByteArray's terminating NUL.
struct ExactBuffer
{
    explicit ExactBuffer(const QByteArray &bytes)
        : size(std::size_t(bytes.size())), data(new char[std::max<std::size_t>(size, 1)])
    {
        std::memcpy(data.get(), bytes.constData(), size);
    }
    // The Reader and the view point into this buffer, so the ExactBuffer has to live as long as
    // they are used. That is why the tests name it as a local before they make a reader.
    frames::Reader reader() const { return frames::Reader(data.get(), size); }
    std::string_view view() const { return std::string_view(data.get(), size); }
    // Has to stay declared before data: members are initialised in the order of declaration, and
    // the allocation of data reads size.
    std::size_t size;
    std::unique_ptr<char[]> data;
};

frames::FrameCall onHandle(const char *path, const char *kind, const char *member,
                           CallKind callKind = CallKind::Method, QList<Value> args = {})
{
    return frames::FrameCall{Handle(QByteArray(path)), std::nullopt, kind, member, callKind,
                             std::move(args)};
}

// The index counts the calls of the same request from 0 and must name an earlier one. The handle
// stays empty, since objectFrom takes its place.
frames::FrameCall onResultOf(std::uint32_t index, const char *kind, const char *member)
{
    return frames::FrameCall{Handle(), index, kind, member, CallKind::Method, {}};
}

frames::FrameResult value(Value v)
{
    return frames::FrameResult{std::nullopt, std::move(v), {}};
}

// A set code is what makes a result an error: describe() and reply() look at it first and then
// leave the value, here Empty, aside.
frames::FrameResult error(HostErrorCode code, const QString &detail)
{
    return frames::FrameResult{code, Empty{}, detail};
}

// Turns a call into one line of text, so that a failed comparison shows which call differs and
// how. The call kind appears as its number, as in "/h/p3 Parameter.SystemValue kind 2 (0.05)".
QString describe(const frames::FrameCall &c)
{
    QStringList args;
    for (const Value &a : c.args)
        args << formatValue(a);
    const QString object = c.objectFrom ? QStringLiteral("result %1").arg(*c.objectFrom)
                                        : QString::fromUtf8(c.object.path());
    return QStringLiteral("%1 %2.%3 kind %4 (%5)")
        .arg(object, QString::fromStdString(c.kind), QString::fromStdString(c.member))
        .arg(int(c.callKind))
        .arg(args.join(QStringLiteral(", ")));
}

QString describe(const frames::FrameResult &r)
{
    if (r.error)
        return QStringLiteral("error %1: %2").arg(int(frames::codeByte(*r.error))).arg(r.detail);
    return formatValue(r.value);
}

// Picks the describe() for the element type by overload. As the lists go into one QCOMPARE, a
// missing or extra item fails as well as a changed one.
template <typename T> QStringList describeAll(const std::vector<T> &items)
{
    QStringList out;
    for (const T &i : items)
        out << describe(i);
    return out;
}

// The calls of the kept request frame, and the results of the kept reply.
std::vector<frames::FrameCall> keptCalls()
{
    // These have to stay equal to what request.bin holds, order included: keptFrames() compares
    // the two. The order matters within the list as well, since onResultOf(2) means the third
    // call, ActiveDoc, whose document is asked for its title.
    return {
        onHandle("/h/o17", "Component", "Name"),
        onHandle("/h/o17", "Component", "GetChildren"),
        onHandle("/Application", "Application", "ActiveDoc", CallKind::PropertyGet),
        onResultOf(2, "Document", "GetTitle"),
        onHandle("/h/o2", "Document", "SelectByID", CallKind::Method,
                 {QStringLiteral("Boss-Extrude1"), QStringLiteral("BODYFEATURE"), 0.0, -1.5, 2.0}),
        onHandle("/Application", "Application", "OpenDoc", CallKind::Method,
                 {QStringLiteral("C:\\parts\\Grüße.TRXMOD"), std::int16_t(1)}),
        onHandle("/h/p3", "Parameter", "SystemValue", CallKind::PropertySet, {0.05}),
        onHandle("/h/o2", "Document", "SetAddToDB", CallKind::Method, {true}),
        onHandle("/h/s4", "Selection", "GetSelectionPointInSketchSpace", CallKind::Method,
                 {std::int32_t(1)}),
    };
}

// Holds a value for each of the tags 0 to 8 and then eight errors, one with an empty detail. The
// 21 results do not answer the 9 calls of keptCalls(), so the reply is read with this list's own
// size as the expected count. It has to stay equal to what reply.bin holds.
std::vector<frames::FrameResult> keptResults()
{
    return {
        value(QStringLiteral("Gearbox")),
        value(HandleList{Handle("/h/o18"), Handle("/h/o19")}),
        value(Handle("/h/o2")),
        value(QStringLiteral("Gearbox.TRXASM")),
        value(true),
        value(Handle()),
        value(Empty{}),
        value(false),
        value(DoubleList{0.1, -0.0, 2.5}),
        value(std::int32_t(-7)),
        value(std::int16_t(-2)),
        value(1e-300),
        value(HandleList{}),
        error(HostErrorCode::NotRunning, QStringLiteral("no host")),
        error(HostErrorCode::UnknownMember, QStringLiteral("Component has no member \"Name\"")),
        error(HostErrorCode::BadArguments, QStringLiteral("expects (s), got (double)")),
        error(HostErrorCode::WrongReplyType, QStringLiteral("expected text, got double")),
        error(HostErrorCode::StaleObject, QStringLiteral("no object at /h/o99")),
        error(HostErrorCode::HostGone, QStringLiteral("Tralvex is shutting down.")),
        error(HostErrorCode::Timeout, QString()),
        error(HostErrorCode::Failed,
              QStringLiteral("Tralvex could not carry out \"Save\": disk full ∅")),
    };
}

// Gives the whole frame, header included, while readRequest() takes only what follows the header.
// Callers that want the payload cut off frames::HeaderSize bytes first.
QByteArray request(std::uint32_t serial, const std::vector<frames::FrameCall> &calls)
{
    frames::Writer w;
    frames::writeRequest(w, serial, calls);
    return w.data();
}

// Gives the payload alone, with no header, unlike request(). The count is written ahead of the
// results, so it is taken from the finished list; each result is then appended in its own form,
// error or value.
QByteArray reply(const std::vector<frames::FrameResult> &results)
{
    frames::Writer w;
    frames::beginReply(w, std::uint32_t(results.size()));
    for (const frames::FrameResult &r : results) {
        if (r.error)
            frames::appendError(w, *r.error, r.detail);
        else
            frames::appendResult(w, r.value);
    }
    return w.data();
}

// Tells only whether the payload reads; the calls are dropped. It takes a payload without header,
// copied into an ExactBuffer so that reading past its end can be noticed.
bool readsAsRequest(const QByteArray &payload)
{
    const ExactBuffer in(payload);
    frames::Reader r = in.reader();
    std::vector<frames::FrameCall> calls;
    return frames::readRequest(r, calls);
}

} // namespace

// Qt Test runs the private slots in the order declared here and finds a table by its name:
// valueBytes_data() fills the rows that valueBytes() then runs over, so the two must be renamed
// together. A new test has to be declared as a slot here to be run.
class TestFrames : public QObject
{
    Q_OBJECT

  private slots:
    void valueBytes_data();
    void valueBytes();
    void valueRefused_data();
    void valueRefused();
    void callBytes();
    void requestRefused_data();
    void requestRefused();
    void replyRefused_data();
    void replyRefused();
    void everyShortenedFrameRefused();
    void clientGreeting_data();
    void clientGreeting();
    void commonVersion_data();
    void commonVersion();
    void hostGreeting_data();
    void hostGreeting();
    void refusalReasonCut();
    void frameHeader();
    void keptFrames_data();
    void keptFrames();
};

void TestFrames::valueBytes_data()
{
    QTest::addColumn<Value>("value");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << Value(Empty{}) << tag(0);
    QTest::newRow("bool-true") << Value(true) << tag(1) + '\x01';
    QTest::newRow("bool-false") << Value(false) << tag(1) + QByteArray(1, '\0');
    QTest::newRow("int16-min") << Value(std::int16_t(-32768)) << tag(2) + le16(0x8000);
    QTest::newRow("int16-minus-one") << Value(std::int16_t(-1)) << tag(2) + le16(0xffff);
    // The expected bytes are spelled out in hex, without le32(), so that this row also holds the
    // helper's byte order to account. Four different bytes show any swap.
    QTest::newRow("int32-order") << Value(std::int32_t(0x01020304))
                                 << tag(3) + QByteArray::fromHex("04030201");
    QTest::newRow("int32-min") << Value(std::numeric_limits<std::int32_t>::min())
                               << tag(3) + le32(0x80000000);
    QTest::newRow("double") << Value(1.5) << tag(4) + le64(0x3ff8000000000000);
    QTest::newRow("double-minus-zero") << Value(-0.0) << tag(4) + le64(0x8000000000000000);
    // The low bits of the NaN have to come through unchanged, which sameValue() checks by bits;
    // with == a NaN would not even equal itself.
    QTest::newRow("double-nan-payload")
        << Value(fromBits(0xfff800000000beef)) << tag(4) + le64(0xfff800000000beef);
    QTest::newRow("double-denormal") << Value(fromBits(1)) << tag(4) + le64(1);
    QTest::newRow("text-empty") << Value(QString()) << tag(5) + le32(0);
    // The characters outside ASCII take two to four bytes each in UTF-8, so a size counted in
    // characters or in UTF-16 units would fail here.
    QTest::newRow("text-non-ascii") << Value(QStringLiteral("Grüße ∅ 🙂"))
                                    << tag(5) + sized(QStringLiteral("Grüße ∅ 🙂").toUtf8());
    // An empty handle travels as the path "/", not as a path of size 0, which valueRefused_data()
    // lists among the refused inputs.
    QTest::newRow("handle-empty") << Value(Handle()) << tag(6) + sized("/");
    // A handle is the host's path as it is: no kind or number read from it.
    QTest::newRow("handle-opaque") << Value(Handle("/h/o17")) << tag(6) + sized("/h/o17");
    QTest::newRow("handles-none") << Value(HandleList{}) << tag(7) + le32(0);
    // The elements carry no tag of their own: the list's tag and count come once, then the sized
    // paths one after another.
    QTest::newRow("handles") << Value(HandleList{Handle("/Component/2"), Handle()})
                             << tag(7) + le32(2) + sized("/Component/2") + sized("/");
    QTest::newRow("doubles") << Value(DoubleList{1.5, -0.0})
                             << tag(8) + le32(2) + le64(0x3ff8000000000000) +
                                    le64(0x8000000000000000);
    // The paths grow from "/c/0" to "/c/2999", four to seven bytes, so a reader that stepped by a
    // fixed size would lose its place in the list.
    HandleList many;
    QByteArray manyBytes = tag(7) + le32(3000);
    for (int i = 0; i < 3000; ++i) {
        const QByteArray path = "/c/" + QByteArray::number(i);
        many.append(Handle(path));
        manyBytes += sized(path);
    }
    QTest::newRow("handles-long") << Value(many) << manyBytes;
}

void TestFrames::valueBytes()
{
    QFETCH(Value, value);
    QFETCH(QByteArray, bytes);
    frames::Writer w;
    w.putU8(0xaa); // something before it stays as it is
    w.putValue(value);
    QCOMPARE(w.data().toHex(' '), (QByteArray("\xaa") + bytes).toHex(' '));

    const ExactBuffer in(bytes);
    frames::Reader r = in.reader();
    const Value out = r.getValue();
    QVERIFY(r.ok());
    // ok() alone would also pass a reader that stopped early; atEnd() shows that the value took
    // exactly the bytes it was written to.
    QVERIFY(r.atEnd());
    QVERIFY2(sameValue(out, value), qPrintable(formatValue(out)));
}

void TestFrames::valueRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("nothing") << QByteArray();
    // The tags in use end at 8, so 9 is the first one to refuse.
    QTest::newRow("unknown-tag") << tag(9);
    QTest::newRow("tag-ff") << tag(0xff) + le32(0);
    QTest::newRow("bool-missing") << tag(1);
    // A bool is the byte 0 or 1 and nothing else. Taking any other byte as true would let a value
    // be written back to different bytes.
    QTest::newRow("bool-two") << tag(1) + '\x02';
    QTest::newRow("int16-short") << tag(2) + '\x01';
    QTest::newRow("int32-short") << tag(3) + le16(1);
    QTest::newRow("double-short") << tag(4) + le32(0);
    // The size promises ten bytes where three follow.
    QTest::newRow("text-beyond-bytes") << tag(5) + le32(10) + "abc";
    // Three ways for text to be no valid UTF-8: a lead byte without its continuation, a character
    // written longer than needed, and half of a surrogate pair. The NUL in the row after them is
    // valid UTF-8 but refused all the same.
    QTest::newRow("text-not-utf8") << tag(5) + sized("\xc3\x28");
    QTest::newRow("text-overlong") << tag(5) + sized("\xc0\xaf");
    QTest::newRow("text-surrogate") << tag(5) + sized("\xed\xa0\x80");
    QTest::newRow("text-nul") << tag(5) + sized(QByteArray("a\0b", 3));
    QTest::newRow("handle-empty-path") << tag(6) + sized("");
    QTest::newRow("handle-relative") << tag(6) + sized("Document/1");
    QTest::newRow("handle-trailing-slash") << tag(6) + sized("/a/");
    QTest::newRow("handle-double-slash") << tag(6) + sized("/a//b");
    QTest::newRow("handle-bad-character") << tag(6) + sized("/a-b");
    QTest::newRow("handles-count-beyond-bytes") << tag(7) + le32(3) + sized("/a");
    // The count is far beyond what the six bytes after it can hold, and has to be refused like the
    // small lie in the row before.
    QTest::newRow("handles-huge-count") << tag(7) + le32(0xffffffff) + sized("/a");
    QTest::newRow("handles-bad-element") << tag(7) + le32(2) + sized("/a") + sized("a");
    // 0x20000000 * 8 wraps to 0 in 32 bits.
    QTest::newRow("doubles-count-wraps") << tag(8) + le32(0x20000000);
    // Four of the eight bytes of the one double promised.
    QTest::newRow("doubles-partial-element") << tag(8) + le32(1) + le32(0);
}

void TestFrames::valueRefused()
{
    QFETCH(QByteArray, bytes);
    const ExactBuffer in(bytes);
    frames::Reader r = in.reader();
    // The value is ignored, because a failure shows in the reader's state and not in what
    // getValue() returns.
    r.getValue();
    QVERIFY(!r.ok());
    // Once failed, a reader yields zeros, whatever bytes remain.
    QCOMPARE(r.getU32(), 0u);
    QVERIFY(!r.ok());
}

void TestFrames::callBytes()
{
    // The layout of a call on a handle and of one on an earlier call's object, byte for byte.
    const std::vector<frames::FrameCall> calls = {
        onHandle("/h/o2", "Document", "SelectByID", CallKind::Method,
                 {QStringLiteral("Cut"), QStringLiteral("BODYFEATURE"), 0.0, 0.0, 0.0}),
        onResultOf(0, "Feature", "Name"),
    };
    const QByteArray zero = tag(4) + le64(0);
    // A call starts with a byte for its object: 0 and a sized path, or 1 and the index of an
    // earlier call. Then come the kind's name, the member's name, the call kind, the argument
    // count and the arguments, each with its tag. The second call here takes its object from call
    // 0 and has no arguments.
    const QByteArray expected = le32(2) + '\0' + sized("/h/o2") + sized("Document") +
                                sized("SelectByID") + '\0' + le32(5) + tag(5) + sized("Cut") +
                                tag(5) + sized("BODYFEATURE") + zero + zero + zero + '\x01' +
                                le32(0) + sized("Feature") + sized("Name") + '\0' + le32(0);
    // The frame puts the payload's size and the serial in front, low byte first. The serial's four
    // different bytes would show a swap or a mix-up with the size.
    const QByteArray frame = request(0x01020304, calls);
    QCOMPARE(frame.toHex(' '),
             (le32(std::uint32_t(expected.size())) + le32(0x01020304) + expected).toHex(' '));

    const ExactBuffer in(expected);
    frames::Reader r = in.reader();
    std::vector<frames::FrameCall> read;
    QVERIFY(frames::readRequest(r, read));
    // Compared as text first, so that a failure names the call that differs; the comparison after
    // it covers the fields as they are.
    QCOMPARE(describeAll(read), describeAll(calls));
    QVERIFY(read == calls);

    // A call of the member table goes under its kind's name and its own.
    const Call set{Handle("/h/p3"), Member::ParameterSystemValue, {0.05}, CallKind::PropertySet};
    const frames::FrameCall framed = frames::frameCallOf(set);
    QCOMPARE(describe(framed), QStringLiteral("/h/p3 Parameter.SystemValue kind 2 (0.05)"));
    // Compares addresses: memberOf() has to find the table's own entry, not one with equal
    // contents.
    QCOMPARE(frames::memberOf(framed), &memberInfo(Member::ParameterSystemValue));
    QCOMPARE(describe(frames::frameCallOf(callOf(Handle(), Member::FeatureName), 4)),
             QStringLiteral("result 4 Feature.Name kind 0 ()"));
    // Both names count. "Widget" is no kind of the table, and GetChildren, which keptCalls() uses
    // on a Component, is no member of a Feature.
    QVERIFY(!frames::memberOf(onHandle("/h/o2", "Widget", "Name")));
    QVERIFY(!frames::memberOf(onHandle("/h/o2", "Feature", "GetChildren")));
}

void TestFrames::requestRefused_data()
{
    QTest::addColumn<QByteArray>("payload");
    // One sound call alone: the header and the four bytes of the count are cut off, so that each
    // row can put its own count in front.
    const QByteArray good = request(0, {onHandle("/h/o2", "Document", "GetTitle")})
                                .mid(qsizetype(frames::HeaderSize) + 4);
    // Keeps the two names sound and lets a row break only the object before them or the call kind
    // and arguments after them, so that a refusal can have no other cause.
    const auto call = [](const QByteArray &object, const QByteArray &rest) {
        return object + sized("Document") + sized("GetType") + rest;
    };
    const QByteArray onDoc = '\0' + sized("/h/o2");
    const QByteArray noArgs = QByteArray(1, '\0') + le32(0);

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("count-beyond-calls") << le32(2) + good;
    QTest::newRow("count-beyond-bytes") << le32(0x7fffffff) + good;
    QTest::newRow("trailing-byte") << le32(1) + good + '\0';
    QTest::newRow("unknown-object-form") << le32(1) + call('\x02' + sized("/h/o2"), noArgs);
    QTest::newRow("bad-path") << le32(1) + call('\0' + sized("h/o2"), noArgs);
    QTest::newRow("member-not-utf8")
        << le32(1) + onDoc + sized("Document") + sized("Get\xff") + noArgs;
    // The tests use call kinds up to 2, a property set; 3 is the first one past them.
    QTest::newRow("unknown-call-kind") << le32(1) + call(onDoc, '\x03' + le32(0));
    QTest::newRow("argument-count-beyond") << le32(1) + call(onDoc, '\0' + le32(3) + tag(0));
    QTest::newRow("argument-unreadable") << le32(1) + call(onDoc, '\0' + le32(1) + tag(1) + '\x05');
    QTest::newRow("object-of-itself") << le32(1) + call('\x01' + le32(0), noArgs);
    // Index 1 lies within the count of 2, so checking an index against the count is not enough: it
    // must be below the position of the call that uses it.
    QTest::newRow("object-of-later-call")
        << le32(2) + call('\x01' + le32(1), noArgs) + call(onDoc, noArgs);
}

void TestFrames::requestRefused()
{
    QFETCH(QByteArray, payload);
    QVERIFY(!readsAsRequest(payload));
}

void TestFrames::replyRefused_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("count"); // the calls the client sent
    // One sound result: the byte 0 for a value, then a tagged text. An error begins with 1,
    // followed by its code and a sized detail.
    const QByteArray title = '\0' + tag(5) + sized("Gearbox");
    // The reply is sound in itself here and in the next row; only the number of calls the client
    // sent tells that it cannot be the answer.
    QTest::newRow("fewer-results") << le32(1) + title << 2;
    QTest::newRow("more-results") << le32(2) + title + title << 1;
    QTest::newRow("count-lies") << le32(2) + title << 2;
    QTest::newRow("trailing-byte") << le32(1) + title + '\0' << 1;
    QTest::newRow("unknown-result-form") << le32(1) + '\x02' + tag(0) << 1;
    // Codes 0 and 9 lie on either side of the valid ones. The rows after them use code 8, so that
    // only the detail can be at fault.
    QTest::newRow("error-code-zero") << le32(1) + '\x01' + '\0' + sized("x") << 1;
    QTest::newRow("error-code-unknown") << le32(1) + '\x01' + '\x09' + sized("x") << 1;
    QTest::newRow("error-detail-not-utf8") << le32(1) + '\x01' + '\x08' + sized("\xfe") << 1;
    QTest::newRow("error-detail-beyond") << le32(1) + '\x01' + '\x08' + le32(50) + "x" << 1;
    QTest::newRow("value-unreadable") << le32(1) + '\0' + tag(6) + sized("no-path") << 1;
}

void TestFrames::replyRefused()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, count);
    const ExactBuffer in(payload);
    frames::Reader r = in.reader();
    std::vector<frames::FrameResult> results;
    QVERIFY(!frames::readReply(r, std::size_t(count), results));
}

void TestFrames::everyShortenedFrameRefused()
{
    // Cut anywhere, a request or a reply does not read: nothing of it is taken for whole.
    const QByteArray req = request(1, keptCalls()).mid(qsizetype(frames::HeaderSize));
    // reply() writes no header, so nothing is cut off here as it is for the request above.
    const QByteArray rep = reply(keptResults());
    // The uncut request has to read, or the refusals below would prove nothing.
    QVERIFY(readsAsRequest(req));
    // Runs from no bytes to all but the last. Each cut is copied into a buffer of its own size, so
    // a read past any of these ends leaves the buffer, and the failure message names the length.
    for (qsizetype n = 0; n < req.size(); ++n)
        QVERIFY2(!readsAsRequest(req.left(n)), qPrintable(QString::number(n)));
    for (qsizetype n = 0; n < rep.size(); ++n) {
        const ExactBuffer in(rep.left(n));
        frames::Reader r = in.reader();
        std::vector<frames::FrameResult> results;
        QVERIFY2(!frames::readReply(r, keptResults().size(), results),
                 qPrintable(QString::number(n)));
    }
}

void TestFrames::clientGreeting_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("outcome"); // frames::Greeting
    QTest::addColumn<int>("lowest");
    QTest::addColumn<int>("highest");
    const QByteArray magic("TVXFRAME");
    const int incomplete = int(frames::Greeting::Incomplete);
    const int read = int(frames::Greeting::Read);
    const int malformed = int(frames::Greeting::Malformed);
    // The outcomes differ in what the caller may do: Incomplete means that more bytes can still
    // complete the greeting, Malformed that none can. The 0 and 0 in rows of those outcomes are
    // fillers that clientGreeting() does not compare.
    QTest::newRow("ours") << frames::clientGreeting() << read << 1 << 1;
    // 0x1234 has two different bytes, so a swapped reading would give 0x3412 and fail.
    QTest::newRow("wide-range") << magic + le16(1) + le16(0x1234) << read << 1 << 0x1234;
    // Bytes after the greeting are no fault: the first frame may arrive with it, and the count of
    // used bytes tells where it begins.
    QTest::newRow("frames-behind") << magic + le16(2) + le16(3) + "more" << read << 2 << 3;
    QTest::newRow("nothing") << QByteArray() << incomplete << 0 << 0;
    QTest::newRow("half-magic") << QByteArray("TVXF") << incomplete << 0 << 0;
    QTest::newRow("no-highest") << magic + le16(1) << incomplete << 0 << 0;
    // One wrong byte settles it, with no wait for the rest of the magic; compare "half-magic",
    // which is right so far and therefore incomplete.
    QTest::newRow("first-byte-wrong") << QByteArray(1, '\0') << malformed << 0 << 0;
    QTest::newRow("magic-wrong") << QByteArray("TVXFRAMZ") + le16(1) + le16(1) << malformed << 0
                                 << 0;
    // Version 0 cannot be offered, as a host's greeting uses it to mark a refusal.
    QTest::newRow("lowest-zero") << magic + le16(0) + le16(1) << malformed << 0 << 0;
    QTest::newRow("backwards") << magic + le16(3) + le16(2) << malformed << 0 << 0;
}

void TestFrames::clientGreeting()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, outcome);
    QFETCH(int, lowest);
    QFETCH(int, highest);
    const ExactBuffer in(bytes);
    frames::VersionRange range{0, 0};
    std::size_t used = 0;
    QCOMPARE(int(frames::readClientGreeting(in.view(), range, used)), outcome);
    // The range and the used count are compared only after a full read; for the other outcomes the
    // test expects nothing of them.
    if (outcome == int(frames::Greeting::Read)) {
        QCOMPARE(range, (frames::VersionRange{std::uint16_t(lowest), std::uint16_t(highest)}));
        QCOMPARE(used, frames::ClientGreetingSize);
    }
}

void TestFrames::commonVersion_data()
{
    QTest::addColumn<int>("aLow");
    QTest::addColumn<int>("aHigh");
    QTest::addColumn<int>("bLow");
    QTest::addColumn<int>("bHigh");
    QTest::addColumn<int>("chosen"); // 0: none shared
    // The expected choice is the lower of the two highest versions, provided it reaches the higher
    // of the two lowest. For 1 to 4 and 2 to 9 that is 4, which is at least 2; for 1 to 2 and 3 to
    // 4 it would be 2, below 3, so there is none.
    QTest::newRow("same") << 1 << 1 << 1 << 1 << 1;
    QTest::newRow("highest-both-speak") << 1 << 4 << 2 << 9 << 4;
    QTest::newRow("inside") << 1 << 9 << 3 << 5 << 5;
    QTest::newRow("touching") << 1 << 3 << 3 << 7 << 3;
    QTest::newRow("apart") << 1 << 2 << 3 << 4 << 0;
    QTest::newRow("apart-other-way") << 5 << 6 << 1 << 4 << 0;
}

void TestFrames::commonVersion()
{
    QFETCH(int, aLow);
    QFETCH(int, aHigh);
    QFETCH(int, bLow);
    QFETCH(int, bHigh);
    QFETCH(int, chosen);
    const frames::VersionRange a{std::uint16_t(aLow), std::uint16_t(aHigh)};
    const frames::VersionRange b{std::uint16_t(bLow), std::uint16_t(bHigh)};
    // value_or(0) can stand for no shared version because 0 is no version. The second comparison
    // swaps the sides, since client and host must reach the same choice.
    QCOMPARE(frames::commonVersion(a, b).value_or(0), chosen);
    QCOMPARE(frames::commonVersion(b, a).value_or(0), chosen);
}

void TestFrames::hostGreeting_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("used");
    const QByteArray magic("TVXFRAME");
    const int incomplete = int(frames::Greeting::Incomplete);
    const int read = int(frames::Greeting::Read);
    const int malformed = int(frames::Greeting::Malformed);
    // Ten bytes are used: eight of magic and two of version. An accepting greeting has no reason
    // after it, so whatever follows belongs to the first frame, as the next row shows.
    QTest::newRow("accept") << frames::acceptGreeting(1) << read << 1 << QString() << 10;
    QTest::newRow("accept-then-frame")
        << frames::acceptGreeting(3) + le32(0) + le32(1) << read << 3 << QString() << 10;
    // 25 bytes are 8 of magic, 2 of version 0, 4 of size and 11 of reason, as the last character
    // takes three bytes in UTF-8.
    QTest::newRow("refusal") << frames::refuseGreeting(QStringLiteral("too old ∅")) << read << 0
                             << QStringLiteral("too old ∅") << 25;
    QTest::newRow("refusal-empty-reason")
        << magic + le16(0) + le32(0) << read << 0 << QString() << 14;
    QTest::newRow("short") << magic.left(5) << incomplete << 0 << QString() << 0;
    QTest::newRow("no-version") << magic << incomplete << 0 << QString() << 0;
    // Only two of the four bytes of the reason's size are there.
    QTest::newRow("refusal-no-size")
        << magic + le16(0) + le16(3) << incomplete << 0 << QString() << 0;
    QTest::newRow("refusal-reason-short")
        << magic + le16(0) + le32(5) + "ab" << incomplete << 0 << QString() << 0;
    QTest::newRow("not-frames") << QByteArray("HTTP/1.1 400") << malformed << 0 << QString() << 0;
    // Refused by the size alone, though no byte of the reason has come. Calling it incomplete
    // would have the client wait for a reason it will not take.
    QTest::newRow("reason-too-long")
        << magic + le16(0) + le32(frames::MaxReason + 1) << malformed << 0 << QString() << 0;
    // The one byte promised is there, so the broken character is final and not a matter of waiting
    // for more.
    QTest::newRow("reason-not-utf8")
        << magic + le16(0) + sized("\xc3") << malformed << 0 << QString() << 0;
}

void TestFrames::hostGreeting()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, outcome);
    QFETCH(int, version);
    QFETCH(QString, reason);
    QFETCH(int, used);
    const ExactBuffer in(bytes);
    // Filled beforehand with values no row expects, so that a reader that leaves a field alone is
    // caught, such as the reason of an accepting greeting, which must come out empty.
    frames::HostGreeting got{99, QStringLiteral("left over")};
    std::size_t took = 0;
    QCOMPARE(int(frames::readHostGreeting(in.view(), got, took)), outcome);
    if (outcome == int(frames::Greeting::Read)) {
        QCOMPARE(int(got.version), version);
        QCOMPARE(got.reason, reason);
        QCOMPARE(int(took), used);
    }
}

void TestFrames::refusalReasonCut()
{
    // A long reason is cut to what a client takes, at a character's start.
    const QString reason =
        QString(int(frames::MaxReason) - 1, QLatin1Char('a')) + QStringLiteral("ü and more");
    // The reason has MaxReason - 1 letters of one byte and then "ü" of two, which straddles the
    // limit. A cut at exactly MaxReason bytes would split it and the client would refuse the text,
    // so the greeting has to end one byte sooner.
    const QByteArray bytes = frames::refuseGreeting(reason);
    frames::HostGreeting got;
    std::size_t used = 0;
    QCOMPARE(frames::readHostGreeting(viewOf(bytes), got, used), frames::Greeting::Read);
    // The whole greeting is used up, so the size written in it is that of the cut reason and not
    // of the long one.
    QCOMPARE(used, std::size_t(bytes.size()));
    QCOMPARE(got.reason, reason.left(int(frames::MaxReason) - 1));
}

void TestFrames::frameHeader()
{
    // A header takes eight bytes, size and then serial; with seven there is none to give yet.
    QVERIFY(!frames::peekHeader("1234567", 7));
    const QByteArray h = le32(0x11223344) + le32(0xfeedbeef);
    const auto header = frames::peekHeader(h.constData(), std::size_t(h.size()));
    QVERIFY(header);
    QCOMPARE(header->size, 0x11223344u);
    QCOMPARE(header->serial, 0xfeedbeefu);
}

void TestFrames::keptFrames_data()
{
    // Each kept frame of version 1, by name: what it must read as. A later version that stops
    // speaking version 1 refuses these in the greeting, by name here, and must say so.
    QTest::addColumn<QString>("file");
    // keptFrames() chooses how to read a file by its name and takes any name it does not list for
    // a reply, so a new kind of file needs a branch there as well as a row here.
    QTest::newRow("client-greeting") << QStringLiteral("client-greeting.bin");
    QTest::newRow("host-accept") << QStringLiteral("host-accept.bin");
    QTest::newRow("host-refusal") << QStringLiteral("host-refusal.bin");
    QTest::newRow("request") << QStringLiteral("request.bin");
    QTest::newRow("reply") << QStringLiteral("reply.bin");
}

void TestFrames::keptFrames()
{
    QFETCH(QString, file);
    QFile f(QStringLiteral(TRALVEX_TEST_DATA_DIR "/frames-v1/") + file);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
    const QByteArray kept = f.readAll();
    const ExactBuffer in(kept);
    std::size_t used = 0;

    // Read as this build reads it, and written again to the very same bytes.
    QByteArray written;
    if (file == QStringLiteral("client-greeting.bin")) {
        frames::VersionRange range;
        QCOMPARE(frames::readClientGreeting(in.view(), range, used), frames::Greeting::Read);
        QCOMPARE(range, (frames::VersionRange{1, 1}));
        // Today's default range must still share a version with the kept client. This is the check
        // that fails once version 1 is dropped.
        QVERIFY(frames::commonVersion(range, frames::VersionRange{}));
        // The range is given in full, because the default one may grow with later versions while
        // the kept bytes stay at 1 to 1.
        written = frames::clientGreeting({1, 1});
    } else if (file == QStringLiteral("host-accept.bin") ||
               file == QStringLiteral("host-refusal.bin")) {
        frames::HostGreeting got;
        QCOMPARE(frames::readHostGreeting(in.view(), got, used), frames::Greeting::Read);
        const bool refusal = file == QStringLiteral("host-refusal.bin");
        QCOMPARE(int(got.version), refusal ? 0 : 1);
        QCOMPARE(got.reason,
                 refusal
                     ? QStringLiteral("this host speaks frame versions 1 to 1, the client 2 to 5")
                     : QString());
        written = refusal ? frames::refuseGreeting(got.reason) : frames::acceptGreeting(1);
    } else {
        const auto header = frames::peekHeader(in.data.get(), in.size);
        QVERIFY(header);
        QCOMPARE(header->serial, 7u);
        // The header's size counts only the bytes after the header, and the file holds one frame
        // with nothing behind it.
        QCOMPARE(std::size_t(header->size), in.size - frames::HeaderSize);
        frames::Reader r(in.data.get() + frames::HeaderSize, header->size);
        if (file == QStringLiteral("request.bin")) {
            std::vector<frames::FrameCall> calls;
            QVERIFY(frames::readRequest(r, calls));
            QCOMPARE(describeAll(calls), describeAll(keptCalls()));
            // Written from the calls just read, not from keptCalls(), so the bytes can only match
            // if reading lost nothing. The serial is the 7 found in the header.
            written = request(7, calls);
        } else {
            std::vector<frames::FrameResult> results;
            QVERIFY(frames::readReply(r, keptResults().size(), results));
            QCOMPARE(describeAll(results), describeAll(keptResults()));
            frames::Writer w;
            // reply() gives a bare payload, so the frame is put around it here, with the same
            // serial 7 as in the kept header.
            w.beginFrame(7);
            w.putRaw(reply(results));
            w.endFrame();
            written = w.data();
        }
        // These readers report no count of used bytes. The header's size was compared with the
        // file's above, so the whole file counts as used for the check below.
        used = in.size;
    }
    QCOMPARE(used, in.size);
    QCOMPARE(written.toHex(' '), kept.toHex(' '));
}

// Runs the tests without a GUI application, so no display is needed. The .moc include after it
// brings in the meta-object code of a Q_OBJECT class defined in a .cpp file; without it the test
// does not link.
QTEST_GUILESS_MAIN(TestFrames)
#include "tst_frames.moc"
