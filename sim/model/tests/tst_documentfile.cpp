// Document files: the hand-written minimal forms, errors with their place, round trips, deep trees.
#include "document.h"
#include "simhost.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sim;

// Checks how document files are read, written and refused, with Qt Test slots that hand text to
// parseDocument or files to loadDocument and compare the result. In these calls an empty string
// means success, and otherwise the string is the error sentence. outline and summary flatten a
// Document into lines, so that whole documents can be compared with a literal list or with each
// other. The later tests use real files: deepTree and oddFiles also drive a SimHost, and the save
// tests look at what saveDocument leaves in a temporary folder after a success, a failure or a
// killed process.
class TestDocumentFile : public QObject
{
    Q_OBJECT

  private slots:
    // Qt Test pairs these by name: it calls a slot ending in _data first to fill the table, then
    // runs its namesake once per row. Renaming one of a pair means renaming the other.
    void minimalForms_data();
    void minimalForms();
    void malformed_data();
    void malformed();
    void roundTrip_data();
    void roundTrip();
    void deepTree();
    void textsKeptExactly();
    void oddFiles_data();
    void oddFiles();
    void saveKeepsModeAndGroup();
    void saveFailureLeavesFolderAlone();
    void saveKilledMidWriteLeavesNoTemporary();
};

// The components depth first, "-" per level before each name; "(empty)" for an empty element.
static QStringList outline(const Document &doc)
{
    // The checks that follow run in this order for a reason: a negative activeConfiguration must
    // not reach the index. A document without an active configuration, or whose active one has no
    // root, gives an empty list.
    QStringList out;
    if (doc.activeConfiguration < 0 ||
        doc.configurations[std::size_t(doc.activeConfiguration)].root < 0)
        return out;
    // An explicit stack of component index and depth stands in for recursion, so the depth of the
    // tree costs heap memory and not call stack.
    std::vector<std::pair<std::int32_t, int>> todo{
        {doc.configurations[std::size_t(doc.activeConfiguration)].root, 0}};
    while (!todo.empty()) {
        // Bound by value: a reference into the vector would dangle after pop_back.
        auto [c, depth] = todo.back();
        todo.pop_back();
        // A negative link is an empty element (null in the file). It has no entry in components,
        // so it must be handled before the index is used.
        if (c < 0) {
            out << QString(depth, QLatin1Char('-')) + QStringLiteral("(empty)");
            continue;
        }
        const Component &comp = doc.components[std::size_t(c)];
        out << QString(depth, QLatin1Char('-')) + componentName(doc, c);
        // Children are a slice of childLinks that starts at firstChild. They are pushed last to
        // first because the stack hands them back reversed: with childCount 2 the loop pushes
        // child 1, then child 0, and child 0 with its whole subtree is printed before child 1.
        // With childCount 0 nothing is pushed.
        for (std::int32_t i = comp.childCount; i-- > 0;)
            todo.emplace_back(doc.childLinks[std::size_t(comp.firstChild + i)], depth + 1);
    }
    return out;
}

void TestDocumentFile::minimalForms_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("text");
    // As the rows show, 1 is a part, 2 an assembly and 3 a drawing. The extension in fileName must
    // agree with the type in the text, but its case is free: a.trxasm and p.TrxMod are accepted
    // too.
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("summary");

    QTest::newRow("assembly-with-empty-element")
        << "Gearbox.TRXASM"
        << QByteArray(
               R"({"type": "assembly", "root": {"name": "Gearbox", "children": [{"name": "Gearbox/Shaft-1", "children": []}, null]}})")
        << 2 << QStringList{"Gearbox", "-Gearbox/Shaft-1", "-(empty)"};
    QTest::newRow("assembly-children-omitted")
        << "a.trxasm" << QByteArray(R"({"type":"assembly","root":{"name":"Only"}})") << 2
        << QStringList{"Only"};
    // With no root the list is empty, yet the document still gets an active configuration, which
    // minimalForms checks for type 2.
    QTest::newRow("assembly-without-root")
        << "a.TRXASM" << QByteArray(R"({"type":"assembly"})") << 2 << QStringList{};
    // The active configuration is found by its name, not by its position: "Big" comes second, and
    // the tree must be that of B with nothing of S. The child's name also holds an escaped quote,
    // which must come out unescaped.
    QTest::newRow("assembly-configurations")
        << "a.TRXASM"
        << QByteArray(
               R"({"type":"assembly","activeConfiguration":"Big","configurations":[{"name":"Small","root":{"name":"S"}},{"name":"Big","root":{"name":"B","children":[{"name":"B/x, \"y\""}]}}]})")
        << 2 << QStringList{"B", "-B/x, \"y\""};
    // summary prints no dependents, so this row shows only that the key is accepted.
    QTest::newRow("part")
        << "Block.TRXMOD"
        << QByteArray(
               R"({"type": "part", "features": [{"name": "Boss-Extrude1", "type": "BODYFEATURE", "suppressed": false, "dependents": ["Fillet1"]}], "parameters": {"XValue@Sketch1": 0.05}})")
        << 1
        << QStringList{"feature Boss-Extrude1 BODYFEATURE active", "parameter XValue@Sketch1 0.05"};
    // A feature with a name alone is of type BODYFEATURE and not suppressed.
    QTest::newRow("part-defaults")
        << "p.TrxMod" << QByteArray(R"({"type":"part","features":[{"name":"F"}]})") << 1
        << QStringList{"feature F BODYFEATURE active"};
    QTest::newRow("drawing") << "Sheet.TRXDRW"
                             << QByteArray(R"({"type": "drawing", "entities": []})") << 3
                             << QStringList{};
    QTest::newRow("drawing-entities")
        << "Sheet.TRXDRW"
        << QByteArray(
               R"({"type":"drawing","entities":[{"line":{"start":[0,0,0],"end":[1,2,3]}},{"circle":{"center":[1,1,0],"radius":0.5}},{"text":{"text":"N8","position":[0.1,0.2,0],"height":0.002,"angle":0}}]})")
        << 3
        << QStringList{"entity 0 0 0 1 2 3", "entity 1 1 0 0.5", "entity N8 0.1 0.2 0 0.002 0"};
}

static QStringList summary(const Document &doc)
{
    // A part or drawing without an active configuration adds no lines here, so the same function
    // serves the three document types.
    QStringList out = outline(doc);
    // The arg() overload with several strings fills all places in one pass, so a "%2" inside a
    // feature name is printed as it is and not replaced.
    for (const Feature &f : doc.features)
        out << QStringLiteral("feature %1 %2 %3")
                   .arg(f.name, f.type,
                        f.suppressed ? QStringLiteral("suppressed") : QStringLiteral("active"));
    for (const Parameter &p : doc.parameters)
        out << QStringLiteral("parameter %1 %2").arg(p.name).arg(p.value);
    for (const Entity &e : doc.entities) {
        QStringList parts{QStringLiteral("entity")};
        if (e.kind == Entity::Text)
            parts << e.text;
        // The count of numbers in v depends on the kind: a line has two points (6), a circle a
        // centre and a radius (4), a text its position, height and angle (5). The text "N8" thus
        // prints as "entity N8 0.1 0.2 0 0.002 0".
        const int n = e.kind == Entity::Line ? 6 : e.kind == Entity::Circle ? 4 : 5;
        // QString::number keeps six significant digits, so two equal summaries do not prove two
        // equal doubles. roundTrip compares the written texts as well for that reason.
        for (int i = 0; i < n; ++i)
            parts << QString::number(e.v[i]);
        out << parts.join(QLatin1Char(' '));
    }
    return out;
}

void TestDocumentFile::minimalForms()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, text);
    QFETCH(int, type);
    QFETCH(QStringList, summary);

    Document doc;
    QCOMPARE(parseDocument(text, fileName, doc), QString());
    QCOMPARE(int(doc.type), type);
    // The leading :: is needed: the fetched column is a local variable named summary, which hides
    // the function.
    QCOMPARE(::summary(doc), summary);
    // An assembly always has an active configuration; other documents have none by default.
    QCOMPARE(doc.activeConfiguration >= 0, type == 2);
}

void TestDocumentFile::malformed_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("text");
    // Errors read file:line:column, both counted from 1. A wrong value is reported where that
    // value starts, and a syntax error where reading could not go on.
    QTest::addColumn<QString>("error");

    QTest::newRow("missing-comma")
        << "a.TRXMOD" << QByteArray("{\"type\": \"part\"\n  \"features\": []}")
        << "a.TRXMOD:2:3: expected ',' or '}'";
    // The text has 14 characters, so column 15 is the place just past its end.
    QTest::newRow("unterminated-string")
        << "a.TRXMOD" << QByteArray("{\"type\": \"part") << "a.TRXMOD:1:15: unterminated string";
    QTest::newRow("empty-file") << "a.TRXMOD" << QByteArray()
                                << "a.TRXMOD:1:1: unexpected end of text, expected a value";
    QTest::newRow("trailing-text")
        << "a.TRXMOD" << QByteArray("{\"type\":\"part\"} x")
        << "a.TRXMOD:1:17: unexpected text after the end of the document";
    // Column 23 is the closing brace, the first character that does not fit "null", not the start
    // of the word.
    QTest::newRow("bad-word") << "a.TRXMOD" << QByteArray("{\"type\":\"part\",\"x\":nul}")
                              << "a.TRXMOD:1:23: unknown word, expected null";
    // The "ä" takes two bytes in UTF-8 but counts as one column: the bracket is the 16th
    // character, though the 17th byte.
    QTest::newRow("column-counts-characters")
        << "a.TRXMOD" << QByteArray("{\"type\":\"pärt\" ]") << "a.TRXMOD:1:16: expected ',' or '}'";
    QTest::newRow("not-an-object")
        << "a.TRXMOD" << QByteArray("[1]") << "a.TRXMOD:1:1: a document is a JSON object";
    QTest::newRow("no-type") << "a.TRXMOD" << QByteArray("{}")
                             << "a.TRXMOD:1:1: the document has no \"type\"";
    QTest::newRow("unknown-type") << "a.TRXMOD" << QByteArray("{\"type\":\"sketch\"}")
                                  << "a.TRXMOD:1:9: unknown type \"sketch\"";
    QTest::newRow("type-disagrees-with-extension")
        << "Gearbox.TRXASM" << QByteArray("{\"type\": \"part\"}")
        << "Gearbox.TRXASM:1:10: the document is a part, but its extension .TRXASM is that of an "
           "assembly";
    // This error has no line or column, since it concerns the file name and not the text.
    QTest::newRow("unknown-extension")
        << "a.json" << QByteArray("{\"type\":\"part\"}") << "a.json: not a Tralvex document";
    QTest::newRow("children-not-array")
        << "a.TRXASM"
        << QByteArray("{\"type\":\"assembly\",\n\"root\":{\"name\":\"A\",\"children\":{}}}")
        << "a.TRXASM:2:31: \"children\" must be an array, not an object";
    // The null before the number is a valid empty element, so the error must point at the 3 in
    // column 45.
    QTest::newRow("child-not-object")
        << "a.TRXASM" << QByteArray("{\"type\":\"assembly\",\"root\":{\"children\":[null,3]}}")
        << "a.TRXASM:1:45: a child must be an object, not a number";
    QTest::newRow("name-not-text")
        << "a.TRXASM" << QByteArray("{\"type\":\"assembly\",\"root\":{\"name\":7}}")
        << "a.TRXASM:1:35: a component's \"name\" must be a string, not a number";
    QTest::newRow("parameter-not-number")
        << "a.TRXMOD" << QByteArray("{\"type\":\"part\",\"parameters\":{\"D1\":\"5\"}}")
        << "a.TRXMOD:1:35: the value of \"D1\" must be a number";
    QTest::newRow("unknown-entity")
        << "a.TRXDRW" << QByteArray("{\"type\":\"drawing\",\"entities\":[{\"arc\":{}}]}")
        << "a.TRXDRW:1:38: unknown entity \"arc\"";
    QTest::newRow("short-point")
        << "a.TRXDRW"
        << QByteArray("{\"type\":\"drawing\",\"entities\":[{\"line\":{\"start\":[1,2]}}]}")
        << "a.TRXDRW:1:48: \"start\" must hold three numbers";
    QTest::newRow("unknown-configuration")
        << "a.TRXASM" << QByteArray("{\"type\":\"assembly\",\"activeConfiguration\":\"X\"}")
        << "a.TRXASM:1:42: no configuration is named \"X\"";
    // Two configurations of one name: the active one would change on the next load.
    QTest::newRow("duplicate-configuration")
        << "a.TRXASM"
        << QByteArray("{\"type\":\"assembly\",\"activeConfiguration\":\"B\",\"configurations\":"
                      "[{\"name\":\"B\"},{\"name\":\"A\"},{\"name\":\"B\"}]}")
        << "a.TRXASM:1:90: the configuration \"B\" is given twice";

    // Texts are taken exactly as written or refused: nothing is replaced or cut on the way.
    const QByteArray head = "{\"type\":\"part\",\"features\":[{\"name\":\"";
    const QByteArray tail = "\"}]}";
    QTest::newRow("invalid-utf8") << "a.TRXMOD" << head + "ab\xff" + tail
                                  << "a.TRXMOD:1:39: invalid UTF-8 (byte 0xff)";
    // A cut or otherwise invalid sequence is reported at its first byte, not at the byte where it
    // breaks off.
    QTest::newRow("truncated-utf8")
        << "a.TRXMOD" << head + "\xe2\x82" + tail << "a.TRXMOD:1:37: invalid UTF-8 (byte 0xe2)";
    QTest::newRow("overlong-utf8")
        << "a.TRXMOD" << head + "\xc0\xaf" + tail << "a.TRXMOD:1:37: invalid UTF-8 (byte 0xc0)";
    QTest::newRow("encoded-surrogate")
        << "a.TRXMOD" << head + "\xed\xa0\x80" + tail << "a.TRXMOD:1:37: invalid UTF-8 (byte 0xed)";
    QTest::newRow("above-unicode") << "a.TRXMOD" << head + "\xf4\x90\x80\x80" + tail
                                   << "a.TRXMOD:1:37: invalid UTF-8 (byte 0xf4)";
    QTest::newRow("lone-high-before-letter") << "a.TRXMOD" << head + "\\ud800x" + tail
                                             << "a.TRXMOD:1:43: lone surrogate in a \\u escape";
    // Here the second escape is read before the pair is refused, so the column is 49, after both
    // escapes, and the sentence differs from that of a high surrogate with no escape behind it.
    QTest::newRow("lone-high-before-escape")
        << "a.TRXMOD" << head + "\\ud800\\u0041" + tail << "a.TRXMOD:1:49: bad surrogate pair";
    QTest::newRow("lone-high-at-end")
        << "a.TRXMOD" << head + "\\ud800" + tail << "a.TRXMOD:1:43: lone surrogate in a \\u escape";
    QTest::newRow("lone-low") << "a.TRXMOD" << head + "\\udc00" + tail
                              << "a.TRXMOD:1:43: lone surrogate in a \\u escape";
    QTest::newRow("nul") << "a.TRXMOD" << head + "Boss\\u0000-1" + tail
                         << "a.TRXMOD:1:47: \\u0000 in a string: a text cannot hold NUL";
    // Error sentences show what they quote escaped, never raw.
    QTest::newRow("control-byte-shown-escaped")
        << "a.TRXMOD" << QByteArray("{\"type\":\x0b}")
        << "a.TRXMOD:1:9: unexpected character '\\x0b', expected a value";
    QTest::newRow("non-ascii-byte-shown-escaped")
        << "a.TRXMOD" << QByteArray("{\"type\":\xe2\x80\x9cpart\xe2\x80\x9d}")
        << "a.TRXMOD:1:9: unexpected character '\\xe2', expected a value";
    QTest::newRow("raw-control-in-string")
        << "a.TRXMOD" << head + "a\tb" + tail << "a.TRXMOD:1:38: control character in a string";
    QTest::newRow("escaped-control-in-quoted-name")
        << "a.TRXASM"
        << QByteArray("{\"type\":\"assembly\",\"activeConfiguration\":\"X\\u000bY\\n\"}")
        << "a.TRXASM:1:42: no configuration is named \"X\\x0bY\\x0a\"";
    // A byte-order mark is skipped at the very start of the text only; textsKeptExactly covers
    // that case. After the closing brace it is ordinary unexpected text, here in column 16.
    QTest::newRow("bom-only-at-start")
        << "a.TRXMOD" << QByteArray("{\"type\":\"part\"}\xef\xbb\xbf")
        << "a.TRXMOD:1:16: unexpected text after the end of the document";
}

void TestDocumentFile::malformed()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, text);
    QFETCH(QString, error);

    Document doc;
    const QString got = parseDocument(text, fileName, doc);
    // Only the start is compared, so a sentence may say more after the expected part. The whole
    // sentence is shown when the check fails.
    QVERIFY2(got.startsWith(error), qPrintable(got));
}

void TestDocumentFile::roundTrip_data()
{
    QTest::addColumn<QString>("file");
    // The folder of the samples comes from the build as a string literal macro. roundTrip only
    // reads these files and writes to memory, so they stay unchanged.
    const QString samples = QStringLiteral(TRALVEX_SIM_SAMPLES_SOURCE);
    QTest::newRow("assembly") << samples + "/Gearbox.TRXASM";
    QTest::newRow("part") << samples + "/Bracket.TRXMOD";
    QTest::newRow("drawing") << samples + "/Bracket.TRXDRW";
    QTest::newRow("parametric") << samples + "/visualbasic/parametric/Parametric.TRXMOD";
}

void TestDocumentFile::roundTrip()
{
    QFETCH(QString, file);
    Document doc;
    QCOMPARE(loadDocument(file, doc), QString());
    // Changes of the kinds the host makes go into the file as well.
    doc.addToDB = true;
    // back() on an empty vector is undefined, and not every document has features.
    if (!doc.features.empty())
        doc.features.back().suppressed = !doc.features.back().suppressed;
    // The new values are mostly not round in binary, which puts the number formatting to the test.
    for (Parameter &p : doc.parameters)
        p.value = p.value * 3 + 0.1;
    // The entity is added whatever the document type, so the writer and the parser must carry
    // entities in parts and assemblies too. Its text holds a quote, a backslash and a line break,
    // which JSON requires to be escaped.
    Entity e;
    e.kind = Entity::Text;
    e.text = QStringLiteral("N\"8\"\\ \n");
    doc.entities.push_back(e);

    const QByteArray text = documentText(doc);
    Document again;
    // The bare file name is passed on because its extension is checked against the type in the
    // text.
    QCOMPARE(parseDocument(text, QFileInfo(file).fileName(), again), QString());
    QCOMPARE(summary(again), summary(doc));
    QCOMPARE(again.addToDB, true);
    // Writing the reread document must give the same bytes. This also covers what summary does not
    // print, and shows that repeated saves do not drift.
    QCOMPARE(documentText(again), text);
}

void TestDocumentFile::deepTree()
{
    // 100,000 levels, each with an empty element after its child: neither reading, walking,
    // writing nor destroying may recurse.
    constexpr int Depth = 100000;
    // The first loop opens all levels and the second closes them, so the text is built without
    // recursion. Each ",null]}" adds the empty element after the child, then ends the array and
    // the object.
    QByteArray text = "{\"type\":\"assembly\",\"root\":";
    for (int i = 0; i < Depth; ++i)
        text += "{\"name\":\"L" + QByteArray::number(i) + "\",\"children\":[";
    text += "{\"name\":\"leaf\"}";
    for (int i = 0; i < Depth; ++i)
        text += ",null]}";
    text += "}";

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Deep.TRXASM"));
    {
        // The inner block closes the file, and so flushes it, before the host opens it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    SimHost host(dir.path());
    QCOMPARE(host.open(path), QString());

    // A failed call reads as the empty value, which the checks below then refuse.
    auto call = [&](const host::Handle &h, const char *member) -> host::Value {
        auto r = host.invoke(h.path(), member, {}, host::CallKind::Method);
        if (!r.ok())
            return host::Empty{};
        return r.value();
    };
    // Once opened, the document is reached as the host's active one, and from there through its
    // configuration to the root component.
    auto doc = std::get<host::Handle>(
        host.invoke(QByteArray("/Application"), "ActiveDoc", {}, host::CallKind::PropertyGet)
            .value());
    auto conf = std::get<host::Handle>(call(doc, "GetActiveConfiguration"));
    auto comp = std::get<host::Handle>(call(conf, "GetRootComponent"));
    int depth = 0;
    // Walks down one level per turn and follows the first child. Each inner level must have
    // exactly two children, the second an empty handle for the null; the leaf has none and ends
    // the loop. The loop therefore counts the 100,000 levels and stops with comp at the leaf.
    for (;;) {
        const auto children = std::get<host::HandleList>(call(comp, "GetChildren"));
        if (children.isEmpty())
            break;
        QCOMPARE(children.size(), 2);
        QVERIFY(children[1].isEmpty());
        comp = children[0];
        ++depth;
    }
    QCOMPARE(depth, Depth);
    QCOMPARE(std::get<QString>(call(comp, "Name")), QStringLiteral("leaf"));

    // The save overwrites the file that was built by hand, so the reload and the size check below
    // look at the host's own output.
    QCOMPARE(std::get<bool>(call(doc, "Save")), true);
    Document again;
    QCOMPARE(loadDocument(path, again), QString());
    // One component per level plus the leaf, 100,001 in all: empty elements take no entry in
    // components.
    QCOMPARE(again.components.size(), std::size_t(Depth + 1));
    // The written file grows linearly with the depth.
    QVERIFY(QFileInfo(path).size() < qint64(Depth) * 200);
}

void TestDocumentFile::textsKeptExactly()
{
    // A byte-order mark, characters outside the BMP (escaped and raw), controls and non-ASCII:
    // read exactly, and the first save writes the same characters back.
    const QByteArray text = "\xef\xbb\xbf{\"type\":\"part\",\"features\":[{\"name\":"
                            "\"G\\ud834\\udd1e \xf0\x9d\x84\x9e \xc3\xa9\\u000b\\u00e9\"}]}";
    // The escape pair d834 dd1e and the raw bytes f0 9d 84 9e are the same character: 0x10000 +
    // (0x34 << 10) + 0x11e = 0x1D11E. Both must read alike, and the byte-order mark must not
    // become part of the document.
    Document doc;
    QCOMPARE(parseDocument(text, QStringLiteral("a.TRXMOD"), doc), QString());
    const QString expected = QStringLiteral("G\U0001D11E \U0001D11E \u00e9\u000b\u00e9");
    QCOMPARE(doc.features.at(0).name, expected);
    Document again;
    QCOMPARE(parseDocument(documentText(doc), QStringLiteral("a.TRXMOD"), again), QString());
    QCOMPARE(again.features.at(0).name, expected);
    QCOMPARE(documentText(again), documentText(doc));

    // The column of a value far along one long line is counted right (positions are 64-bit).
    const QByteArray spaced = "{\"type\":" + QByteArray(100000, ' ') + "7}";
    // The key, its colon and the opening brace take 8 columns and the spaces 100,000, so the 7
    // stands in column 100,009.
    QVERIFY(parseDocument(spaced, QStringLiteral("a.TRXMOD"), doc)
                .startsWith(QStringLiteral("a.TRXMOD:1:100009: \"type\" must be")));
}

void TestDocumentFile::oddFiles_data()
{
    // kind tells oddFiles what to put at the path, and reason is the text expected inside the
    // parentheses of the error.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("fifo") << "fifo"
                          << "it is not a regular file";
    QTest::newRow("device") << "device"
                            << "it is not a regular file";
    QTest::newRow("folder") << "folder"
                            << "it is a folder, not a document file";
    QTest::newRow("too-large") << "large"
                               << "it is larger than 256 MiB";
    QTest::newRow("unreadable") << "unreadable"
                                << "Permission denied";
    QTest::newRow("missing") << "missing"
                             << "No such file or directory";
    // This row makes a FIFO as well, hence the same reason; what differs is the line break in the
    // file name.
    QTest::newRow("control-character-in-name") << "newline"
                                               << "it is not a regular file";
}

void TestDocumentFile::oddFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(kind == "newline" ? QStringLiteral("Odd\nName.TRXMOD")
                                                  : QStringLiteral("Odd.TRXMOD"));
    const QByteArray local = QFile::encodeName(path);
    if (kind == "fifo" || kind == "newline") {
        // Nobody writes to it: a blocking open would hang here for ever.
        QCOMPARE(mkfifo(local.constData(), 0600), 0);
    } else if (kind == "device") {
        if (!QFileInfo::exists(QStringLiteral("/dev/zero")))
            QSKIP("no /dev/zero here");
        // The document path becomes a symbolic link to the device, so the check of the file type
        // has to look at the link's target. Reading /dev/zero until its end would never finish.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "large") {
        // A sparse file: the size is refused before anything is read.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest size that must be refused.
        QVERIFY(f.resize(MaxDocumentBytes + 1));
    } else if (kind == "unreadable") {
        // Root passes the permission check, so the open would succeed and there would be nothing
        // to test.
        if (geteuid() == 0)
            QSKIP("root reads every file");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"type\":\"part\"}");
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::WriteOwner));
    }
    Document doc;
    const QString got = loadDocument(path, doc);
    // loadDocument starts its sentence with the path as given, line break included. Escaping is
    // asked of the host's sentence only, further down.
    QVERIFY2(got.startsWith(path + QStringLiteral(": cannot be read (") + reason), qPrintable(got));

    // The host refuses it the same way and goes on.
    SimHost host(dir.path());
    const QString opened = host.open(path);
    // For a missing file the host may use its own wording in place of the system's, so either is
    // accepted.
    QVERIFY2(opened.contains(reason) || (kind == "missing" && opened.contains("no such file")),
             qPrintable(opened));
    // The host's sentence never carries a control character raw.
    QVERIFY2(!opened.contains(QLatin1Char('\n')), qPrintable(opened));
    if (kind == "newline")
        QVERIFY2(opened.contains(QStringLiteral("Odd\\x0aName")), qPrintable(opened));
    // A refused file must not leave a half-opened document in the host's list.
    QCOMPARE(host.documents(), QStringList());
}

void TestDocumentFile::saveKeepsModeAndGroup()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Block.TRXMOD"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"type\":\"part\"}");
    }
    const QByteArray local = QFile::encodeName(path);
    // A save that puts a new file in place of the old one loses mode and group unless it copies
    // them. 0640 differs from the 0644 that a new file commonly gets with a umask of 022, so a
    // lost mode shows.
    QCOMPARE(chmod(local.constData(), 0640), 0);
    // A group of ours other than the primary one, where there is one.
    gid_t groups[64];
    // On failure getgroups returns -1; the loop then does not run and the primary group stays in
    // use. Otherwise the last group that differs from the primary one is taken.
    const int count = getgroups(64, groups);
    gid_t other = getegid();
    for (int i = 0; i < count; ++i)
        if (groups[i] != getegid())
            other = groups[i];
    if (geteuid() == 0)
        other = getegid() + 1; // root may give the file any group
    // uid_t(-1) leaves the owner as it is. An ordinary user may give a file only to a group they
    // belong to, which is why the group was picked from the process's own.
    QCOMPARE(chown(local.constData(), uid_t(-1), other), 0);

    Document doc;
    QCOMPARE(loadDocument(path, doc), QString());
    doc.addToDB = true;
    QCOMPARE(saveDocument(doc), QString());
    struct stat st
    {
    };
    QCOMPARE(stat(local.constData(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions with the set-id and
    // sticky bits.
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    QCOMPARE(st.st_gid, other);
    QVERIFY(documentText(doc).contains("addToDatabase"));
}

void TestDocumentFile::saveFailureLeavesFolderAlone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Block.TRXMOD"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"type\":\"part\"}");
    }
    Document doc;
    // Loading first matters: saveDocument takes no path, so it relies on the one that doc keeps
    // from here.
    QCOMPARE(loadDocument(path, doc), QString());
    // A folder now stands where the file was: the save cannot replace it.
    QVERIFY(QFile::remove(path));
    // The inner folder makes the one at path non-empty, so it can neither be replaced by a rename
    // nor removed by a plain rmdir.
    QVERIFY(QDir().mkpath(path + "/inside"));
    QVERIFY(!saveDocument(doc).isEmpty());
    QVERIFY(QFileInfo(path + "/inside").isDir());
    // Hidden entries are listed too, so a leftover temporary file is found even if its name starts
    // with a dot.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"Block.TRXMOD"});
}

void TestDocumentFile::saveKilledMidWriteLeavesNoTemporary()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Block.TRXMOD"));
    const QByteArray before = "{\"type\":\"part\"}";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    Document doc;
    QCOMPARE(loadDocument(path, doc), QString());
    // Without these parameters the text would fit under the size limit set below, and the child
    // would end normally with no signal.
    for (int i = 0; i < 2000; ++i)
        doc.parameters.push_back({QStringLiteral("D%1@Sketch1").arg(i), double(i)});
    // Twice the limit of 8192 bytes: a write that crosses the limit may first be cut short at it,
    // and the signal comes with the next write, so there must be text left to write.
    QVERIFY(documentText(doc).size() > 16384);

    // A process that saves and is killed while it writes: a file size limit ends it (SIGXFSZ)
    // in the middle of writing the new text, after the file for it was made.
    const pid_t child = fork();
    if (child == 0) {
        // SIGXFSZ dumps core by default; a core limit of 0 keeps a core file from being made.
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        rlimit small{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &small);
        saveDocument(doc);
        // Reached only if the save was not killed. _exit skips destructors and exit handlers, so
        // the child neither deletes the temporary folder the parent still uses nor prints buffered
        // test output a second time.
        _exit(0);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // Tells a death by signal from a normal exit; WTERMSIG has a meaning only in the first case.
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGXFSZ);

    // The document is as it was, and nothing else stands beside it.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    // A killed process runs no clean-up code, so a second name in the folder would still be there
    // now. The save must therefore have had none while it was writing.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"Block.TRXMOD"});
    // The next save goes through.
    QCOMPARE(saveDocument(doc), QString());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"Block.TRXMOD"});
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc include
// after it is needed because a class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestDocumentFile)
#include "tst_documentfile.moc"
