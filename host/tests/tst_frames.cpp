// The codec of the direct socket's frames: values, calls and results, and what a reader refuses.
#include "frames.h"
#include "signature.h"

#include <QTest>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace host;
namespace frames = host::frames;

Q_DECLARE_METATYPE(host::Value)
Q_DECLARE_METATYPE(host::Call)

namespace {

QByteArray le32(std::uint32_t v)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (8 * i)) & 0xff);
    return out;
}

QByteArray le64(std::uint64_t v)
{
    QByteArray out(8, '\0');
    for (int i = 0; i < 8; ++i)
        out[i] = char((v >> (8 * i)) & 0xff);
    return out;
}

// A length-prefixed item, as putBytes() and a value's size field lay it out.
QByteArray sized(const QByteArray &bytes)
{
    return le32(std::uint32_t(bytes.size())) + bytes;
}

double fromBits(std::uint64_t bits)
{
    return std::bit_cast<double>(bits);
}

// Equality that tells doubles apart by their bits: -0.0 from 0.0, one NaN from another.
bool sameValue(const Value &a, const Value &b)
{
    if (a.index() != b.index())
        return false;
    if (const double *d = std::get_if<double>(&a))
        return std::bit_cast<std::uint64_t>(*d) ==
               std::bit_cast<std::uint64_t>(std::get<double>(b));
    if (const DoubleList *l = std::get_if<DoubleList>(&a)) {
        const DoubleList &m = std::get<DoubleList>(b);
        if (l->size() != m.size())
            return false;
        for (qsizetype i = 0; i < l->size(); ++i)
            if (std::bit_cast<std::uint64_t>(l->at(i)) != std::bit_cast<std::uint64_t>(m.at(i)))
                return false;
        return true;
    }
    return a == b;
}

QString show(const Value &v)
{
    QString s = formatValue(v);
    if (const double *d = std::get_if<double>(&v))
        s += QStringLiteral(" (bits %1)").arg(std::bit_cast<std::uint64_t>(*d), 16, 16, QChar('0'));
    return s;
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
    frames::Reader reader() const { return frames::Reader(data.get(), size); }
    std::size_t size;
    std::unique_ptr<char[]> data;
};

// One call of a request laid out by hand: path, member, kind, then (type, value bytes) pairs.
QByteArray rawCall(const QByteArray &path, const QByteArray &member, std::uint8_t kind,
                   const QList<std::pair<QByteArray, QByteArray>> &args)
{
    QByteArray out = sized(path) + sized(member) + char(kind) + le32(std::uint32_t(args.size()));
    for (const auto &[type, bytes] : args)
        out += sized(type) + sized(bytes);
    return out;
}

// Reads a request payload the way the host does: the count, every call, nothing left over.
bool readRequest(frames::Reader r, QList<dbus::BatchCall> *calls = nullptr)
{
    const std::uint32_t count = r.getU32();
    if (!r.ok())
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        dbus::BatchCall call;
        if (!frames::readCall(r, call))
            return false;
        if (calls)
            calls->append(call);
    }
    return r.atEnd();
}

bool readReply(frames::Reader r, QList<dbus::BatchResult> *results = nullptr)
{
    const std::uint32_t count = r.getU32();
    if (!r.ok())
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        dbus::BatchResult result;
        if (!frames::readResult(r, result))
            return false;
        if (results)
            results->append(result);
    }
    return r.atEnd();
}

QByteArray goodRequest()
{
    frames::Writer w;
    const Call calls[] = {
        Call{Handle("/Document/1"),
             Member::DocumentSelectByID,
             {QStringLiteral("Boss-Extrude1"), QStringLiteral("BODYFEATURE"), 0.0, -1.5, 2.0}},
        Call{Handle("/Application"),
             Member::ApplicationOpenDoc,
             {QStringLiteral("C:\\parts\\Grüße.TRXMOD"), std::int16_t(1)}},
        Call{Handle("/Parameter/3"), Member::ParameterSystemValue, {0.05}, CallKind::PropertySet},
        Call{Handle("/Document/1"), Member::DocumentSetAddToDB, {true}},
        Call{Handle("/Selection/2"),
             Member::SelectionGetSelectionPointInSketchSpace,
             {std::int32_t(1)}},
        callOf(Handle("/Application"), Member::ApplicationActiveDoc),
    };
    w.putU32(std::uint32_t(std::size(calls)) + 1);
    for (const Call &c : calls)
        if (!frames::appendCall(w, c))
            return {};
    // And one on the object the last call yields.
    if (!frames::appendCall(w, callOf(Handle(), Member::DocumentGetTitle), 5))
        return {};
    return w.data();
}

QByteArray goodReply()
{
    frames::Writer w;
    w.putU32(5);
    frames::appendResult(w, "s", QStringLiteral("Gearbox"));
    frames::appendResult(w, "ao", HandleList{Handle("/Component/2"), Handle()});
    frames::appendError(w, "Tralvex.Error.StaleObject", QStringLiteral("no object"));
    frames::appendResult(w, "", Empty{});
    frames::appendResult(w, "ad", DoubleList{0.1, 0.2, 0.3});
    return w.data();
}

} // namespace

class TestFrames : public QObject
{
    Q_OBJECT

  private slots:
    void valueRoundTrip_data();
    void valueRoundTrip();
    void putValueRefuses_data();
    void putValueRefuses();
    void getValueRefuses_data();
    void getValueRefuses();
    void readerStopsAtFirstFailure();
    void frameHeader();
    void callRoundTrip_data();
    void callRoundTrip();
    void callLayout();
    void appendCallRefuses_data();
    void appendCallRefuses();
    void resultRoundTrip();
    void readResultRefuses_data();
    void readResultRefuses();
    void textMustBeStrictUtf8_data();
    void textMustBeStrictUtf8();
    void objectPaths_data();
    void objectPaths();
    void objectOfEarlierCall();
    void objectOfEarlierCallRefused_data();
    void objectOfEarlierCallRefused();
    void malformedArguments_data();
    void malformedArguments();
    void truncatedRequest();
    void truncatedReply();
};

void TestFrames::valueRoundTrip_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<Value>("value");
    QTest::addColumn<QByteArray>("bytes"); // the value as it goes, after its size field
    QTest::addColumn<Value>("readBack");

    const auto row = [](const char *name, const char *type, const Value &v, const QByteArray &b,
                        const std::optional<Value> &back = std::nullopt) {
        QTest::newRow(name) << QByteArray(type) << v << b << back.value_or(v);
    };
    row("bool-true", "b", true, QByteArray("\x01", 1));
    row("bool-false", "b", false, QByteArray("\x00", 1));
    row("int16-max", "n", std::int16_t(32767), QByteArray::fromHex("ff7f"));
    row("int16-min", "n", std::int16_t(-32768), QByteArray::fromHex("0080"));
    row("int16-minus-one", "n", std::int16_t(-1), QByteArray::fromHex("ffff"));
    row("int32-max", "i", std::numeric_limits<std::int32_t>::max(),
        QByteArray::fromHex("ffffff7f"));
    row("int32-min", "i", std::numeric_limits<std::int32_t>::min(),
        QByteArray::fromHex("00000080"));
    row("int32-order", "i", std::int32_t(0x01020304), QByteArray::fromHex("04030201"));
    // A 16-bit integer where the type says "i" goes as a 32-bit one, sign and all.
    row("int16-as-int32", "i", std::int16_t(-2), QByteArray::fromHex("feffffff"),
        Value(std::int32_t(-2)));
    row("int16-min-as-int32", "i", std::int16_t(-32768), QByteArray::fromHex("0080ffff"),
        Value(std::int32_t(-32768)));
    row("double", "d", 1.5, le64(0x3ff8000000000000));
    row("double-minus-zero", "d", -0.0, le64(0x8000000000000000));
    row("double-inf", "d", std::numeric_limits<double>::infinity(), le64(0x7ff0000000000000));
    row("double-minus-inf", "d", -std::numeric_limits<double>::infinity(),
        le64(0xfff0000000000000));
    row("double-quiet-nan", "d", fromBits(0x7ff8000000000000), le64(0x7ff8000000000000));
    row("double-nan-payload", "d", fromBits(0x7ff800000000beef), le64(0x7ff800000000beef));
    row("double-negative-nan", "d", fromBits(0xfff8000000000001), le64(0xfff8000000000001));
    row("double-denormal", "d", fromBits(1), le64(1));
    row("text-empty", "s", QString(), QByteArray(), Value(QString()));
    row("text-non-ascii", "s", QStringLiteral("Grüße ∅ 日本 🙂"),
        QStringLiteral("Grüße ∅ 日本 🙂").toUtf8());
    row("text-quotes-newline", "s", QStringLiteral("a \"b\"\n\\c"), QByteArray("a \"b\"\n\\c"));
    row("handle-empty", "o", Handle(), QByteArray("/"));
    row("handle", "o", Handle("/Component/12"), QByteArray("/Component/12"));
    row("handles-none", "ao", HandleList{}, le32(0));
    row("handles", "ao", HandleList{Handle("/Component/2"), Handle()},
        le32(2) + sized("/Component/2") + sized("/"));
    HandleList many;
    QByteArray manyBytes = le32(5000);
    for (int i = 0; i < 5000; ++i) {
        const QByteArray path = "/Component/" + QByteArray::number(i);
        many.append(Handle(path));
        manyBytes += sized(path);
    }
    row("handles-long", "ao", many, manyBytes);
    row("doubles-none", "ad", DoubleList{}, le32(0));
    row("doubles", "ad", DoubleList{1.5, -0.0, fromBits(0x7ff8000000000001)},
        le32(3) + le64(0x3ff8000000000000) + le64(0x8000000000000000) + le64(0x7ff8000000000001));
    DoubleList longDoubles;
    QByteArray longDoubleBytes = le32(20000);
    for (int i = 0; i < 20000; ++i) {
        longDoubles.append(i * 0.25);
        longDoubleBytes += le64(std::bit_cast<std::uint64_t>(i * 0.25));
    }
    row("doubles-long", "ad", longDoubles, longDoubleBytes);

    // Empty stands for the zero value of the type.
    row("empty-as-bool", "b", Empty{}, QByteArray("\x00", 1), Value(false));
    row("empty-as-int16", "n", Empty{}, QByteArray::fromHex("0000"), Value(std::int16_t(0)));
    row("empty-as-int32", "i", Empty{}, le32(0), Value(std::int32_t(0)));
    row("empty-as-double", "d", Empty{}, le64(0), Value(0.0));
    row("empty-as-text", "s", Empty{}, QByteArray(), Value(QString()));
    row("empty-as-handle", "o", Empty{}, QByteArray("/"), Value(Handle()));
    row("empty-as-handles", "ao", Empty{}, le32(0), Value(HandleList{}));
    row("empty-as-doubles", "ad", Empty{}, le32(0), Value(DoubleList{}));
}

void TestFrames::valueRoundTrip()
{
    QFETCH(QByteArray, type);
    QFETCH(Value, value);
    QFETCH(QByteArray, bytes);
    QFETCH(Value, readBack);
    const std::string_view t(type.constData(), std::size_t(type.size()));

    frames::Writer w;
    w.putU8(0xaa); // something before it stays as it is
    QVERIFY(w.putValue(t, value));
    QCOMPARE(w.data().toHex(), (QByteArray("\xaa") + sized(bytes)).toHex());

    const ExactBuffer in(bytes);
    Value out = std::int32_t(12345);
    frames::Reader r = in.reader();
    QVERIFY(r.getValue(t, std::string_view(in.data.get(), in.size), out));
    QVERIFY2(sameValue(out, readBack),
             qPrintable(show(out) + QLatin1String(" != ") + show(readBack)));
}

void TestFrames::putValueRefuses_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<Value>("value");
    QTest::newRow("text-as-int32") << QByteArray("i") << Value(QStringLiteral("7"));
    QTest::newRow("int32-as-int16") << QByteArray("n") << Value(std::int32_t(7));
    QTest::newRow("double-as-int32") << QByteArray("i") << Value(7.0);
    QTest::newRow("int32-as-double") << QByteArray("d") << Value(std::int32_t(7));
    QTest::newRow("bool-as-text") << QByteArray("s") << Value(true);
    QTest::newRow("text-as-handle") << QByteArray("o") << Value(QStringLiteral("/Document/1"));
    QTest::newRow("handle-as-handles") << QByteArray("ao") << Value(Handle("/Document/1"));
    QTest::newRow("doubles-as-handles") << QByteArray("ao") << Value(DoubleList{1.0});
    QTest::newRow("handles-as-doubles") << QByteArray("ad") << Value(HandleList{});
    QTest::newRow("unknown-type") << QByteArray("x") << Value(std::int32_t(1));
    QTest::newRow("unused-type") << QByteArray("as") << Value(QStringLiteral("a"));
    QTest::newRow("two-types") << QByteArray("ii") << Value(std::int32_t(1));
    QTest::newRow("no-type") << QByteArray() << Value(Empty{});
}

void TestFrames::putValueRefuses()
{
    QFETCH(QByteArray, type);
    QFETCH(Value, value);
    frames::Writer w;
    w.putU32(0x11223344);
    const QByteArray before = w.data();
    QVERIFY(!w.putValue(std::string_view(type.constData(), std::size_t(type.size())), value));
    QCOMPARE(w.data().toHex(), before.toHex());
}

void TestFrames::getValueRefuses_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("bool-none") << QByteArray("b") << QByteArray();
    QTest::newRow("bool-two-bytes") << QByteArray("b") << QByteArray("\x01\x00", 2);
    QTest::newRow("bool-two") << QByteArray("b") << QByteArray("\x02");
    QTest::newRow("int16-one-byte") << QByteArray("n") << QByteArray("\x01");
    QTest::newRow("int16-four-bytes") << QByteArray("n") << le32(1);
    QTest::newRow("int32-two-bytes") << QByteArray("i") << QByteArray::fromHex("0100");
    QTest::newRow("int32-eight-bytes") << QByteArray("i") << le64(1);
    QTest::newRow("double-four-bytes") << QByteArray("d") << le32(0);
    QTest::newRow("double-nine-bytes") << QByteArray("d") << le64(0) + '\0';
    QTest::newRow("handle-empty-path") << QByteArray("o") << QByteArray();
    QTest::newRow("handle-relative") << QByteArray("o") << QByteArray("Document/1");
    QTest::newRow("handles-no-count") << QByteArray("ao") << QByteArray::fromHex("0100");
    QTest::newRow("handles-count-beyond-bytes") << QByteArray("ao") << le32(3) + sized("/a");
    QTest::newRow("handles-huge-count") << QByteArray("ao") << le32(0xffffffff) + sized("/a");
    QTest::newRow("handles-element-beyond-bytes") << QByteArray("ao") << le32(1) + le32(100) + "/a";
    QTest::newRow("handles-trailing-bytes") << QByteArray("ao") << le32(1) + sized("/a") + "x";
    QTest::newRow("handles-bad-element") << QByteArray("ao") << le32(2) + sized("/a") + sized("a");
    QTest::newRow("doubles-no-count") << QByteArray("ad") << QByteArray("\x01");
    QTest::newRow("doubles-count-beyond-bytes") << QByteArray("ad") << le32(2) + le64(0);
    QTest::newRow("doubles-count-short") << QByteArray("ad") << le32(1) + le64(0) + le64(0);
    // 0x20000000 * 8 wraps to 0 in 32 bits.
    QTest::newRow("doubles-count-wraps") << QByteArray("ad") << le32(0x20000000);
    QTest::newRow("doubles-partial-element") << QByteArray("ad") << le32(1) + le32(0);
    QTest::newRow("text-not-utf8") << QByteArray("s") << QByteArray("\xc3\x28");
    QTest::newRow("unknown-type") << QByteArray("x") << QByteArray();
    QTest::newRow("unused-type") << QByteArray("as") << le32(0);
    QTest::newRow("no-type") << QByteArray() << QByteArray();
}

void TestFrames::getValueRefuses()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, bytes);
    const ExactBuffer in(bytes);
    frames::Reader r = in.reader();
    Value out;
    QVERIFY(!r.getValue(std::string_view(type.constData(), std::size_t(type.size())),
                        std::string_view(in.data.get(), in.size), out));
}

void TestFrames::readerStopsAtFirstFailure()
{
    // A size beyond the bytes fails the read; later reads yield zeros even where bytes remain.
    const ExactBuffer in(le32(100) + "abcdefgh");
    frames::Reader r = in.reader();
    QCOMPARE(r.getBytes(), std::string_view());
    QVERIFY(!r.ok());
    QCOMPARE(r.getU8(), std::uint8_t(0));
    QCOMPARE(r.getU32(), 0u);
    QVERIFY(!r.ok());

    // Reads up to the last byte succeed; one more fails.
    const ExactBuffer exact(le32(0x01020304) + sized("xy") + '\x7f');
    frames::Reader s = exact.reader();
    QCOMPARE(s.getU32(), 0x01020304u);
    QCOMPARE(s.getBytes(), std::string_view("xy"));
    QCOMPARE(s.getU8(), std::uint8_t(0x7f));
    QVERIFY(s.ok());
    QVERIFY(s.atEnd());
    QCOMPARE(s.getU8(), std::uint8_t(0));
    QVERIFY(!s.ok());
}

void TestFrames::frameHeader()
{
    frames::Writer w;
    w.beginFrame(0xdeadbeef);
    w.putBytes("hello");
    w.endFrame();
    w.beginFrame(7);
    w.endFrame();
    QCOMPARE(w.data().toHex(),
             (le32(9) + le32(0xdeadbeef) + sized("hello") + le32(0) + le32(7)).toHex());

    const QByteArray &d = w.data();
    for (std::size_t n = 0; n < frames::HeaderSize; ++n)
        QVERIFY(!frames::peekHeader(d.constData(), n));
    const auto first = frames::peekHeader(d.constData(), frames::HeaderSize);
    QVERIFY(first);
    QCOMPARE(first->size, 9u);
    QCOMPARE(first->serial, 0xdeadbeefu);
    const auto second = frames::peekHeader(d.constData() + 17, std::size_t(d.size() - 17));
    QVERIFY(second);
    QCOMPARE(second->size, 0u);
    QCOMPARE(second->serial, 7u);

    // clear() empties it for the next frames.
    w.clear();
    QCOMPARE(w.size(), qsizetype(0));
    w.beginFrame(1);
    w.putU8(5);
    w.endFrame();
    QCOMPARE(w.data().toHex(), (le32(1) + le32(1) + '\x05').toHex());
}

void TestFrames::callRoundTrip_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QList<Value>>("args"); // as the host reads them
    QTest::newRow("method") << Call{Handle("/Document/1"),
                                    Member::DocumentSelectByID,
                                    {QStringLiteral("Fillet2"), QStringLiteral("BODYFEATURE"), 0.0,
                                     -0.0, 1e-300}}
                            << QList<Value>{QStringLiteral("Fillet2"),
                                            QStringLiteral("BODYFEATURE"), 0.0, -0.0, 1e-300};
    QTest::newRow("method-no-arguments")
        << callOf(Handle("/Component/17"), Member::ComponentGetChildren) << QList<Value>{};
    QTest::newRow("method-int16")
        << Call{Handle("/Application"),
                Member::ApplicationOpenDoc,
                {QStringLiteral("C:\\tralvex\\samples\\Bracket.TRXMOD"), std::int16_t(-1)}}
        << QList<Value>{QStringLiteral("C:\\tralvex\\samples\\Bracket.TRXMOD"), std::int16_t(-1)};
    // Empty arguments go as the zero value of their type.
    QTest::newRow("method-empty-arguments")
        << Call{Handle("/Application"), Member::ApplicationOpenDoc, {Empty{}, Empty{}}}
        << QList<Value>{QString(), std::int16_t(0)};
    // A 16-bit integer where the member takes a 32-bit one goes as that.
    QTest::newRow("method-int16-as-int32") << Call{Handle("/Selection/1"),
                                                   Member::SelectionGetSelectionPointInSketchSpace,
                                                   {std::int16_t(3)}}
                                           << QList<Value>{std::int32_t(3)};
    QTest::newRow("property-get") << callOf(Handle("/Application"), Member::ApplicationActiveDoc)
                                  << QList<Value>{};
    QTest::newRow("property-set") << Call{Handle("/Parameter/2"),
                                          Member::ParameterSystemValue,
                                          {-0.0125},
                                          CallKind::PropertySet}
                                  << QList<Value>{-0.0125};
}

void TestFrames::callRoundTrip()
{
    QFETCH(Call, call);
    QFETCH(QList<Value>, args);
    frames::Writer w;
    QVERIFY(frames::appendCall(w, call));
    QVERIFY(frames::appendCall(w, call)); // two in a row read apart

    const ExactBuffer in(w.data());
    frames::Reader r = in.reader();
    for (int i = 0; i < 2; ++i) {
        dbus::BatchCall out;
        out.args = {true}; // what an earlier call left is replaced
        out.types = {"b"};
        QVERIFY(frames::readCall(r, out));
        QCOMPARE(out.path, call.object.path());
        QCOMPARE(out.member, std::string(call.info().name));
        QCOMPARE(out.kind, std::uint8_t(call.kind));
        const std::string_view signature = call.kind == CallKind::PropertySet ? call.info().out
                                           : call.kind == CallKind::Method    ? call.info().in
                                                                              : std::string_view();
        QList<std::string> types;
        for (std::string_view t : splitSignature(signature))
            types.append(std::string(t));
        QCOMPARE(out.types, types);
        QCOMPARE(out.args.size(), args.size());
        for (qsizetype a = 0; a < args.size(); ++a)
            QVERIFY2(sameValue(out.args[a], args[a]),
                     qPrintable(show(out.args[a]) + QLatin1String(" != ") + show(args[a])));
    }
    QVERIFY(r.ok());
    QVERIFY(r.atEnd());
}

void TestFrames::callLayout()
{
    // The bytes another client has to write, pinned down once.
    frames::Writer w;
    QVERIFY(frames::appendCall(w, Call{Handle("/Document/1"), Member::DocumentSetAddToDB, {true}}));
    QVERIFY(frames::appendCall(w, callOf(Handle("/Application"), Member::ApplicationActiveDoc)));
    const QByteArray expected = sized("/Document/1") + sized("SetAddToDB") + '\x00' + le32(1) +
                                sized("b") + sized("\x01") + sized("/Application") +
                                sized("ActiveDoc") + '\x01' + le32(0);
    QCOMPARE(w.data().toHex(), expected.toHex());
}

void TestFrames::appendCallRefuses_data()
{
    QTest::addColumn<Call>("call");
    QTest::newRow("too-few-arguments")
        << Call{Handle("/Application"), Member::ApplicationOpenDoc, {QStringLiteral("a")}};
    QTest::newRow("too-many-arguments")
        << Call{Handle("/Component/1"), Member::ComponentName, {std::int32_t(1)}};
    QTest::newRow("argument-of-another-kind") << Call{Handle("/Application"),
                                                      Member::ApplicationOpenDoc,
                                                      {QStringLiteral("a"), QStringLiteral("b")}};
    QTest::newRow("property-get-with-argument") << Call{
        Handle("/Application"), Member::ApplicationActiveDoc, {Handle()}, CallKind::PropertyGet};
    QTest::newRow("property-set-of-another-kind") << Call{Handle("/Parameter/1"),
                                                          Member::ParameterSystemValue,
                                                          {QStringLiteral("x")},
                                                          CallKind::PropertySet};
}

void TestFrames::appendCallRefuses()
{
    QFETCH(Call, call);
    frames::Writer w;
    QVERIFY(frames::appendCall(w, callOf(Handle("/Application"), Member::ApplicationActiveDoc)));
    const QByteArray before = w.data();
    QVERIFY(!frames::appendCall(w, call));
    QCOMPARE(w.data().toHex(), before.toHex()); // nothing of it is left behind
}

void TestFrames::resultRoundTrip()
{
    frames::Writer w;
    QVERIFY(frames::appendResult(w, "s", QStringLiteral("Grüße")));
    QVERIFY(frames::appendResult(w, "o", Handle("/Document/2")));
    QVERIFY(frames::appendResult(w, "ao", HandleList{Handle("/Component/3"), Handle()}));
    QVERIFY(frames::appendResult(w, "ad", DoubleList{0.5, -0.0}));
    QVERIFY(frames::appendResult(w, "", Empty{}));           // no value
    QVERIFY(frames::appendResult(w, "i", std::int16_t(-5))); // a 16-bit integer as "i"
    QVERIFY(frames::appendResult(w, "o", Empty{}));          // the empty handle
    frames::appendError(w, "Tralvex.Error.StaleObject",
                        QStringLiteral("no object at Document#9 ∅"));
    frames::appendError(w, "", QString());

    struct Expected
    {
        std::string errorName;
        QString message;
        std::string type;
        Value value;
    };
    const Expected expected[] = {
        {"", {}, "s", QStringLiteral("Grüße")},
        {"", {}, "o", Handle("/Document/2")},
        {"", {}, "ao", HandleList{Handle("/Component/3"), Handle()}},
        {"", {}, "ad", DoubleList{0.5, -0.0}},
        {"", {}, "", Empty{}},
        {"", {}, "i", std::int32_t(-5)},
        {"", {}, "o", Handle()},
        {"Tralvex.Error.StaleObject", QStringLiteral("no object at Document#9 ∅"), "", Empty{}},
        {"", {}, "", Empty{}},
    };
    const ExactBuffer in(w.data());
    frames::Reader r = in.reader();
    for (const Expected &e : expected) {
        dbus::BatchResult out;
        out.value = true; // what an earlier result left is replaced
        out.type = std::string(1, 'b');
        out.valueRead = false;
        QVERIFY(frames::readResult(r, out));
        QCOMPARE(out.errorName, e.errorName);
        QCOMPARE(out.message, e.message);
        QCOMPARE(out.type, e.type);
        QVERIFY(out.valueRead);
        QVERIFY2(sameValue(out.value, e.value), qPrintable(show(out.value)));
    }
    QVERIFY(r.ok());
    QVERIFY(r.atEnd());

    // A value its type does not take appends nothing.
    const qsizetype size = w.size();
    QVERIFY(!frames::appendResult(w, "i", QStringLiteral("7")));
    QVERIFY(!frames::appendResult(w, "as", QStringLiteral("7")));
    QCOMPARE(w.size(), size);
}

void TestFrames::readResultRefuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("read");      // readResult's answer
    QTest::addColumn<bool>("valueRead"); // when read
    QTest::newRow("two-values") << sized("") + sized("") + '\x02' + sized("i") + sized(le32(1))
                                << false << false;
    QTest::newRow("no-value-count") << sized("") + sized("") << false << false;
    QTest::newRow("value-missing") << sized("") + sized("") + '\x01' << false << false;
    QTest::newRow("value-beyond-bytes")
        << sized("") + sized("") + '\x01' + sized("i") + le32(4) + "ab" << false << false;
    QTest::newRow("message-beyond-bytes")
        << sized("Tralvex.Error.Failed") + le32(50) + "oops" << false << false;
    // The result reads; its value does not read as its type.
    QTest::newRow("value-of-wrong-size")
        << sized("") + sized("") + '\x01' + sized("i") + sized("ab") << true << false;
    QTest::newRow("value-of-unknown-type")
        << sized("") + sized("") + '\x01' + sized("as") + sized(le32(0)) << true << false;
    QTest::newRow("handle-not-a-path")
        << sized("") + sized("") + '\x01' + sized("o") + sized("Document") << true << false;
}

void TestFrames::readResultRefuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, read);
    QFETCH(bool, valueRead);
    const ExactBuffer in(bytes);
    frames::Reader r = in.reader();
    dbus::BatchResult out;
    QCOMPARE(frames::readResult(r, out), read);
    if (read)
        QCOMPARE(out.valueRead, valueRead);
}

void TestFrames::textMustBeStrictUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    // The edges of every sequence length, and the last code points before and after the gaps.
    QTest::newRow("ascii") << QByteArray("plain") << true;
    QTest::newRow("u+0080") << QByteArray("\xc2\x80") << true;
    QTest::newRow("u+07ff") << QByteArray("\xdf\xbf") << true;
    QTest::newRow("u+0800") << QByteArray("\xe0\xa0\x80") << true;
    QTest::newRow("u+d7ff") << QByteArray("\xed\x9f\xbf") << true;
    QTest::newRow("u+e000") << QByteArray("\xee\x80\x80") << true;
    QTest::newRow("u+ffff") << QByteArray("\xef\xbf\xbf") << true;
    QTest::newRow("u+10000") << QByteArray("\xf0\x90\x80\x80") << true;
    QTest::newRow("u+10ffff") << QByteArray("\xf4\x8f\xbf\xbf") << true;
    QTest::newRow("overlong-slash-2") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("overlong-nul-2") << QByteArray("\xc0\x80") << false;
    QTest::newRow("overlong-7f-2") << QByteArray("\xc1\xbf") << false;
    QTest::newRow("overlong-slash-3") << QByteArray("\xe0\x80\xaf") << false;
    QTest::newRow("overlong-07ff-3") << QByteArray("\xe0\x9f\xbf") << false;
    QTest::newRow("overlong-slash-4") << QByteArray("\xf0\x80\x80\xaf") << false;
    QTest::newRow("overlong-ffff-4") << QByteArray("\xf0\x8f\xbf\xbf") << false;
    QTest::newRow("surrogate-high") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("surrogate-low") << QByteArray("\xed\xbf\xbf") << false;
    QTest::newRow("surrogate-pair") << QByteArray("\xed\xa0\xbd\xed\xb8\x80") << false;
    QTest::newRow("above-u+10ffff") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("lead-f5") << QByteArray("\xf5\x80\x80\x80") << false;
    QTest::newRow("five-byte-form") << QByteArray("\xf8\x88\x80\x80\x80") << false;
    QTest::newRow("fe") << QByteArray("\xfe") << false;
    QTest::newRow("ff") << QByteArray("\xff") << false;
    QTest::newRow("lone-continuation") << QByteArray("a\x80"
                                                     "b")
                                       << false;
    QTest::newRow("truncated-2") << QByteArray("ab\xc3") << false;
    QTest::newRow("truncated-3") << QByteArray("\xe6\x97") << false;
    QTest::newRow("truncated-4") << QByteArray("\xf0\x9f\x99") << false;
    QTest::newRow("truncated-then-ascii") << QByteArray("\xe6\x97"
                                                        "a")
                                          << false;
    QTest::newRow("nul") << QByteArray("a\0b", 3) << false;
    QTest::newRow("nul-alone") << QByteArray("\0", 1) << false;
}

void TestFrames::textMustBeStrictUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    // The text in the middle of the call, so that a reader that loses its place shows.
    const QByteArray call =
        rawCall("/Application", "OpenDoc", 0, {{"s", bytes}, {"n", QByteArray::fromHex("0100")}});
    const ExactBuffer in(call);
    frames::Reader r = in.reader();
    dbus::BatchCall out;
    QVERIFY(frames::readCall(r, out));
    QVERIFY(r.atEnd());
    QCOMPARE(out.args.size(), qsizetype(2));
    if (accepted) {
        QCOMPARE(out.types[0], std::string("s"));
        QVERIFY(sameValue(out.args[0], QString::fromUtf8(bytes)));
    } else {
        // Marked for the member check to refuse: no type, no value.
        QCOMPARE(out.types[0], std::string());
        QVERIFY(std::holds_alternative<Empty>(out.args[0]));
    }
    QCOMPARE(out.types[1], std::string("n"));
    QVERIFY(sameValue(out.args[1], std::int16_t(1)));

    // The same bytes as a member's name make the call unreadable.
    const ExactBuffer asMember(rawCall("/Application", bytes, 0, {}));
    frames::Reader m = asMember.reader();
    dbus::BatchCall named;
    QCOMPARE(frames::readCall(m, named), accepted);
}

void TestFrames::objectPaths_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("readable");
    QTest::newRow("root") << QByteArray("/") << true;
    QTest::newRow("one-element") << QByteArray("/Application") << true;
    QTest::newRow("two-elements") << QByteArray("/Document/1") << true;
    QTest::newRow("underscore-digits") << QByteArray("/a_b/C9/_") << true;
    // An empty path stands for an earlier call's object: without the index and kind behind it
    // (here the member's name follows at once) the call does not read.
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("relative") << QByteArray("a") << false;
    QTest::newRow("relative-two") << QByteArray("Document/1") << false;
    QTest::newRow("double-slash") << QByteArray("//") << false;
    QTest::newRow("inner-double-slash") << QByteArray("/a//b") << false;
    QTest::newRow("trailing-slash") << QByteArray("/a/") << false;
    QTest::newRow("hyphen") << QByteArray("/a-b") << false;
    QTest::newRow("dot") << QByteArray("/a.b") << false;
    QTest::newRow("space") << QByteArray("/a b") << false;
    QTest::newRow("non-ascii") << QByteArray("/Gr\xc3\xbc\xc3\x9f") << false;
    QTest::newRow("nul") << QByteArray("/a\0b", 4) << false;
}

void TestFrames::objectPaths()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, readable);
    const ExactBuffer in(rawCall(path, "GetTitle", 0, {}));
    frames::Reader r = in.reader();
    dbus::BatchCall out;
    QCOMPARE(frames::readCall(r, out), readable);
    if (readable)
        QCOMPARE(out.path, path);

    // Inside a handle list the same rule holds: the list does not read as one.
    const ExactBuffer list(le32(1) + sized(path));
    frames::Reader l = list.reader();
    Value v;
    QCOMPARE(l.getValue("ao", std::string_view(list.data.get(), list.size), v), readable);
}

void TestFrames::objectOfEarlierCall()
{
    // The object left to the handle call 2 of the request yields, named by its kind.
    Call next = callOf(Handle(), Member::FeatureGetNextFeature);
    next.objectFrom = 2;
    Call set{Handle(), Member::ParameterSystemValue, {0.02}, CallKind::PropertySet};
    frames::Writer w;
    QVERIFY(frames::appendCall(w, next, 2));
    QVERIFY(frames::appendCall(w, set, 0xfffffffe));
    QVERIFY(frames::appendCall(w, callOf(Handle("/Document/1"), Member::DocumentGetTitle)));
    const QByteArray expected =
        sized("") + le32(2) + sized("Feature") + sized("GetNextFeature") + '\x00' + le32(0);
    QCOMPARE(w.data().left(expected.size()).toHex(), expected.toHex());

    const ExactBuffer in(w.data());
    frames::Reader r = in.reader();
    dbus::BatchCall out;
    QVERIFY(frames::readCall(r, out));
    QCOMPARE(out.path, QByteArray());
    QCOMPARE(out.objectFrom, std::optional<std::uint32_t>(2));
    QCOMPARE(out.objectKind, std::string("Feature"));
    QCOMPARE(out.member, std::string("GetNextFeature"));
    QVERIFY(frames::readCall(r, out));
    QCOMPARE(out.objectFrom, std::optional<std::uint32_t>(0xfffffffe));
    QCOMPARE(out.objectKind, std::string("Parameter"));
    QCOMPARE(out.kind, std::uint8_t(CallKind::PropertySet));
    QVERIFY(sameValue(out.args.value(0), 0.02));
    // A call on a path after one on an earlier call's object keeps none of it.
    QVERIFY(frames::readCall(r, out));
    QCOMPARE(out.path, QByteArray("/Document/1"));
    QVERIFY(!out.objectFrom);
    QCOMPARE(out.objectKind, std::string());
    QVERIFY(r.atEnd());
}

void TestFrames::objectOfEarlierCallRefused_data()
{
    QTest::addColumn<QByteArray>("call");
    const QByteArray rest = sized("Name") + '\x00' + le32(0);
    QTest::newRow("unknown-kind") << sized("") + le32(0) + sized("Widget") + rest;
    QTest::newRow("kind-lower-case") << sized("") + le32(0) + sized("feature") + rest;
    QTest::newRow("kind-empty") << sized("") + le32(0) + sized("") + rest;
    QTest::newRow("kind-beyond-bytes") << sized("") + le32(0) + le32(50) + "Feature";
    QTest::newRow("index-cut-short") << sized("") + QByteArray::fromHex("0000");
}

void TestFrames::objectOfEarlierCallRefused()
{
    QFETCH(QByteArray, call);
    const ExactBuffer in(call);
    frames::Reader r = in.reader();
    dbus::BatchCall out;
    QVERIFY(!frames::readCall(r, out));
}

void TestFrames::malformedArguments_data()
{
    // Arguments that do not read as their type: the call reads, the argument is marked.
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("int32-of-two-bytes") << QByteArray("i") << QByteArray::fromHex("0100");
    QTest::newRow("double-of-four-bytes") << QByteArray("d") << le32(0);
    QTest::newRow("bool-of-three") << QByteArray("b") << QByteArray("\x03");
    QTest::newRow("handle-not-a-path") << QByteArray("o") << QByteArray("x");
    QTest::newRow("handles-count-beyond-bytes") << QByteArray("ao") << le32(1000);
    QTest::newRow("doubles-count-beyond-bytes") << QByteArray("ad") << le32(1000) + le64(0);
    QTest::newRow("unknown-type") << QByteArray("q") << QByteArray::fromHex("0100");
    QTest::newRow("struct-type") << QByteArray("(ii)") << le64(0);
}

void TestFrames::malformedArguments()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, bytes);
    const ExactBuffer in(rawCall("/Document/1", "GetTitle", 0, {{type, bytes}, {"b", "\x01"}}) +
                         rawCall("/Application", "ActiveDoc", 1, {}));
    frames::Reader r = in.reader();
    dbus::BatchCall out;
    QVERIFY(frames::readCall(r, out));
    QCOMPARE(out.types, (QList<std::string>{std::string(), std::string("b")}));
    QVERIFY(std::holds_alternative<Empty>(out.args[0]));
    QVERIFY(sameValue(out.args[1], true));
    // The next call is still in its place.
    QVERIFY(frames::readCall(r, out));
    QCOMPARE(out.member, std::string("ActiveDoc"));
    QVERIFY(r.atEnd());
}

void TestFrames::truncatedRequest()
{
    const QByteArray whole = goodRequest();
    QVERIFY(!whole.isEmpty());
    QList<dbus::BatchCall> calls;
    QVERIFY(readRequest(ExactBuffer(whole).reader(), &calls));
    QCOMPARE(calls.size(), qsizetype(7));
    QCOMPARE(calls[1].member, std::string("OpenDoc"));
    QCOMPARE(calls[5].kind, std::uint8_t(CallKind::PropertyGet));
    QCOMPARE(calls[6].objectFrom, std::optional<std::uint32_t>(5));

    // Every shorter prefix fails, however far it gets.
    for (qsizetype n = 0; n < whole.size(); ++n) {
        const ExactBuffer prefix(whole.left(n));
        QVERIFY2(!readRequest(prefix.reader()), qPrintable(QString::number(n)));
    }
    // So does a count beyond the calls, and a byte left over.
    QByteArray more = whole;
    more[0] = char(whole[0] + 1);
    QVERIFY(!readRequest(ExactBuffer(more).reader()));
    QVERIFY(!readRequest(ExactBuffer(whole + '\0').reader()));
    // An argument count far beyond the bytes fails without reading past them.
    QVERIFY(!readRequest(ExactBuffer(le32(1) + sized("/Application") + sized("ActiveDoc") + '\x01' +
                                     le32(0xffffffff))
                             .reader()));
}

void TestFrames::truncatedReply()
{
    const QByteArray whole = goodReply();
    QList<dbus::BatchResult> results;
    QVERIFY(readReply(ExactBuffer(whole).reader(), &results));
    QCOMPARE(results.size(), qsizetype(5));
    QCOMPARE(results[2].errorName, std::string("Tralvex.Error.StaleObject"));
    QVERIFY(sameValue(results[4].value, DoubleList{0.1, 0.2, 0.3}));

    for (qsizetype n = 0; n < whole.size(); ++n) {
        const ExactBuffer prefix(whole.left(n));
        QVERIFY2(!readReply(prefix.reader()), qPrintable(QString::number(n)));
    }
}

QTEST_GUILESS_MAIN(TestFrames)
#include "tst_frames.moc"
