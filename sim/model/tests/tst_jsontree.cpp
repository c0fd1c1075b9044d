// The JSON reader of the document files: escapes, UTF-8, numbers, duplicate names, error places.
#include "jsontree.h"

#include <QTest>

#include <bit>
#include <cmath>
#include <limits>

using sim::JsonNode;
using sim::JsonTree;

// Qt Test runs each slot that has a partner ending in _data once per row of that partner's table,
// so a new case for strings, numbers or refusals is a new row. The columns must match the QFETCH
// names and types.
class TestJsonTree : public QObject
{
    Q_OBJECT

  private slots:
    void strings_data();
    void strings();
    void numbers_data();
    void numbers();
    void refused_data();
    void refused();
    void quotedRoundTrip();
};

void TestJsonTree::strings_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QByteArray(R"("Boss-Extrude1")") << QStringLiteral("Boss-Extrude1");
    QTest::newRow("escapes") << QByteArray(R"("\"\\\/\b\f\n\r\t")")
                             << QStringLiteral("\"\\/\b\f\n\r\t");
    QTest::newRow("u-escape") << QByteArray(R"("\u00e4\u20AC")") << QStringLiteral("ä€");
    // Two escapes make one character: 0xd83d gives 0xF400 and 0xde00 gives 0x200, and 0x10000
    // added makes U+1F600, the four UTF-8 bytes expected here.
    QTest::newRow("surrogate-pair")
        << QByteArray(R"("\ud83d\ude00")") << QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("utf8-two-to-four-bytes")
        << QByteArray("\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\"")
        << QString::fromUtf8("ä€\xF0\x9F\x98\x80");
    QTest::newRow("utf8-after-escape") << QByteArray("\"\\n\xC3\xA4\"") << QStringLiteral("\nä");
}

void TestJsonTree::strings()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    JsonTree tree;
    QVERIFY2(tree.parse(json), qPrintable(tree.error()));
    QCOMPARE(tree.node(tree.root()).type, JsonNode::String);
    QCOMPARE(tree.node(tree.root()).text, text);
}

void TestJsonTree::numbers_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("value");
    QTest::newRow("zero") << QByteArray("0") << 0.0;
    // Equal to the row above under ==; only the sign bit differs, which is why numbers() compares
    // bits.
    QTest::newRow("negative-zero") << QByteArray("-0") << -0.0;
    QTest::newRow("fraction") << QByteArray("0.05") << 0.05;
    QTest::newRow("exponent") << QByteArray("1e-3") << 1e-3;
    QTest::newRow("largest") << QByteArray("1.7976931348623157e308")
                             << std::numeric_limits<double>::max();
    QTest::newRow("smallest-normal")
        << QByteArray("2.2250738585072014e-308") << std::numeric_limits<double>::min();
    // The decimal is only near the true value, about 4.94e-324, and must round to it rather than
    // to zero or to an out-of-range error.
    QTest::newRow("smallest-subnormal")
        << QByteArray("5e-324") << std::numeric_limits<double>::denorm_min();
}

void TestJsonTree::numbers()
{
    QFETCH(QByteArray, json);
    QFETCH(double, value);
    JsonTree tree;
    QVERIFY2(tree.parse(json), qPrintable(tree.error()));
    const double got = tree.node(tree.root()).number;
    // QCOMPARE on two doubles accepts a small relative difference and takes -0 for 0, so the bit
    // patterns are compared as integers.
    QCOMPARE(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(value));
    // What the writer gives back reads as the same double.
    JsonTree again;
    QVERIFY(again.parse(sim::jsonNumber(got).toUtf8()));
    QCOMPARE(std::bit_cast<std::uint64_t>(again.node(again.root()).number),
             std::bit_cast<std::uint64_t>(value));
}

void TestJsonTree::refused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::newRow("invalid-utf8-lead")
        << QByteArray("{\"a\":\n \"x\xFFy\"}") << "invalid UTF-8 (byte 0xff)" << 2 << 4;
    QTest::newRow("truncated-utf8")
        << QByteArray("\"\xC3\"") << "invalid UTF-8 (byte 0xc3)" << 1 << 2;
    // Two bytes that would spell the slash, U+002F, which one byte can hold; UTF-8 allows only the
    // shortest form.
    QTest::newRow("overlong-utf8")
        << QByteArray("\"\xC0\xAF\"") << "invalid UTF-8 (byte 0xc0)" << 1 << 2;
    // These three bytes would decode to U+D800, half of a surrogate pair, which UTF-8 may not
    // carry.
    QTest::newRow("utf8-surrogate")
        << QByteArray("\"\xED\xA0\x80\"") << "invalid UTF-8 (byte 0xed)" << 1 << 2;
    QTest::newRow("above-unicode")
        << QByteArray("\"\xF4\x90\x80\x80\"") << "invalid UTF-8 (byte 0xf4)" << 1 << 2;
    // For surrogate faults the place is the one after the escapes read: quote 1, escape 2 to 7, so
    // column 8. With two escapes, as in high-then-not-low, it is 14.
    QTest::newRow("lone-high-surrogate")
        << QByteArray(R"("\ud800x")") << "lone surrogate in a \\u escape" << 1 << 8;
    QTest::newRow("lone-low-surrogate")
        << QByteArray(R"("\udc00")") << "lone surrogate in a \\u escape" << 1 << 8;
    QTest::newRow("high-then-not-low")
        << QByteArray(R"("\ud800\u0041")") << "bad surrogate pair" << 1 << 14;
    QTest::newRow("duplicate-name") << QByteArray("{\"a\": 1,\n \"b\": 2,\n \"a\": 3}")
                                    << "the member \"a\" is given twice" << 3 << 7;
    QTest::newRow("duplicate-in-nested")
        << QByteArray(R"({"x": {"k": 1, "k": 1}})") << "the member \"k\" is given twice" << 1 << 21;
    // The bus cannot carry NUL in a text: refused here rather than cut on the way out.
    QTest::newRow("nul-escape") << QByteArray(R"("a\u0000b")")
                                << "\\u0000 in a string: a text cannot hold NUL" << 1 << 9;
    QTest::newRow("control-byte-escaped")
        << QByteArray("\x0b") << "unexpected character '\\x0b', expected a value" << 1 << 1;
    // The place is just after the number's five characters, column 6, not where the number starts.
    QTest::newRow("out-of-range") << QByteArray("1e309") << "number out of range" << 1 << 6;
    QTest::newRow("control-character")
        << QByteArray("\"a\tb\"") << "control character in a string" << 1 << 3;
    QTest::newRow("unknown-escape") << QByteArray(R"("\q")") << "unknown escape \\q" << 1 << 3;
    // Places are worked out from where the fault lies: after a byte-order mark, characters of
    // several bytes, and a line ended by CR LF.
    QTest::newRow("after-byte-order-mark")
        << QByteArray("\xEF\xBB\xBF[1,]") << "unexpected character ']', expected a value" << 1 << 4;
    QTest::newRow("duplicate-after-utf8-and-crlf")
        << QByteArray("{\"\xC3\xA4\": 1,\r\n \"\xC3\xA9\": \"\xE2\x82\xAC\", \"\xC3\xA4\": 2}")
        << QString::fromUtf8("the member \"\xC3\xA4\" is given twice") << 2 << 17;
    QTest::newRow("trailing-text")
        << QByteArray("1 2") << "unexpected text after the end of the document" << 1 << 3;
}

void TestJsonTree::refused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QFETCH(int, line);
    QFETCH(int, column);
    JsonTree tree;
    QVERIFY(!tree.parse(json));
    QCOMPARE(tree.error(), error);
    QCOMPARE(tree.errorLine(), line);
    QCOMPARE(tree.errorColumn(), column);
}

void TestJsonTree::quotedRoundTrip()
{
    // Every character a name may hold, written and read back unchanged.
    QString all;
    // Starts at 1 because NUL is refused in a text. The range takes in the control characters, the
    // quote and the backslash, which need escapes, and characters of two UTF-8 bytes.
    for (char16_t c = 1; c < 0x300; ++c)
        all += QChar(c);
    all += QString::fromUtf8("\xF0\x9F\x98\x80\xE2\x82\xAC");
    JsonTree tree;
    QVERIFY2(tree.parse(sim::jsonQuoted(all).toUtf8()), qPrintable(tree.error()));
    QCOMPARE(tree.node(tree.root()).text, all);
}

QTEST_GUILESS_MAIN(TestJsonTree)
#include "tst_jsontree.moc"
