// DrawSymbol against the recording fake host: the calls of each symbol, the checks, host failures.
#include "drawsymbol.h"
#include "testing/fakehost.h"
#include "testing/recordingboxes.h"

#include <QTest>

#include <bit>
#include <cstdint>

using namespace velmora;
using host::DoubleList;
using host::formatDouble;
using host::Handle;
using host::HostErrorCode;
using host::Member;
using host::testing::FakeHost;
using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

// Lets SymbolKind be a column of a test table. The macro has to stand at global scope, before the
// first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(velmora::SymbolKind)

namespace {

// Records the busy state as the command sets it.
class RecordingBusy : public BusyView
{
  public:
    void setBusy(bool on) override
    {
        busy = on;
        changes << on;
    }
    // The state at this moment, which the box hook reads while a box is up; changes below keeps
    // the whole history, so {true, false} means set once and reset once.
    bool busy = false;
    QList<bool> changes;
};

// The journal line expected for one CreateLineVB call. "Document#1" is the first document of a
// host, which is why tests that need another document type start a fresh FakeHost.
QString line(double x1, double y1, double z1, double x2, double y2, double z2)
{
    return QStringLiteral("Document#1.CreateLineVB(%1, %2, %3, %4, %5, %6)")
        .arg(formatDouble(x1), formatDouble(y1), formatDouble(z1), formatDouble(x2),
             formatDouble(y2), formatDouble(z2));
}

// The rows of a symbol at (px, py), from the expressions the symbols are defined by.
QStringList rows(SymbolKind kind, double px, double py, const QString &grade)
{
    // The sums repeat those of drawRows term by term. Reordering or shortening one can change the
    // last bit of a double, and with it the text the journal is compared with.
    QStringList out{line(px, py, 0, px + 0.005, py + 0.008, 0),
                    line(px, py, 0, px - 0.0035, py + 0.003, 0)};
    // The circle symbol has three rows: both arms and this circle, but no bar. For a tip at (0.1,
    // 0.2) the centre lies at about (0.0996, 0.2023).
    if (kind == SymbolKind::CircleSymbol) {
        out << QStringLiteral("Document#1.CreateCircleVB(%1, %2, 0, 0.0015)")
                   .arg(formatDouble(px - 0.0004), formatDouble(py + 0.0023));
        return out;
    }
    // The bar's right end is counted from its left end, not from the tip; sumsAsWritten shows
    // where that makes a difference.
    out << line(px - 0.0035, py + 0.003, 0, (px - 0.0035) + 0.0065, py + 0.003, 0);
    // The fourth row, for the grade symbol alone. formatValue writes the text as the journal does,
    // so quotes inside the grade match too.
    if (kind == SymbolKind::GradeSymbol)
        out << QStringLiteral("Document#1.CreateText(%1, %2, %3, 0, 0.002, 0)")
                   .arg(host::formatValue(QStringLiteral("N") + grade), formatDouble(px - 0.0035),
                        formatDouble((py + 0.003) + 1.5 * 0.002));
    return out;
}

// The calls before the rows: attach, selection, the type for the grade symbol, the point.
QStringList prefix(SymbolKind kind)
{
    // Six calls for the circle and bar symbols, seven for the grade symbol. The call counts in
    // hostFailures_data build on these numbers.
    QStringList out{QStringLiteral("CreateObject(\"Tralvex.Application\")"),
                    QStringLiteral("Application.ActiveDoc"),
                    QStringLiteral("Document#1.SelectionManager")};
    if (kind == SymbolKind::GradeSymbol)
        out << QStringLiteral("Document#1.GetType()");
    out << QStringLiteral("Document#1.SetAddToDB(true)")
        << QStringLiteral("Selection#1.GetSelectionPointInSketchSpace(1)")
        << QStringLiteral("Selection#1.GetSelectedObjectCount()");
    return out;
}

// The arguments of a journal line "Object.Member(a, b, ...)".
QStringList argsOf(const QString &call)
{
    // Takes what lies between the first bracket and the last character: in "D.M(1, 2)" the bracket
    // is at 3 and the size 9, so four characters from 4 on, "1, 2", are split into two. An
    // argument that itself holds a comma and a blank would be split as well.
    const qsizetype open = call.indexOf(QLatin1Char('('));
    return call.mid(open + 1, call.size() - open - 2).split(QStringLiteral(", "));
}

// Compares exactly. QCOMPARE on doubles allows a small tolerance and would accept both forms of a
// sum, which differ by rounding alone.
bool sameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// This is the text of a message box, while the two below are whole journal lines, since those
// messages go through the host. All three repeat texts that drawsymbol.cpp keeps to itself, so a
// new wording there has to be entered here too.
const QString NoDocument =
    QStringLiteral("No document loaded or program attaching to different Tralvex session!");
const QString NotDrawing =
    QStringLiteral("Application.SendMsgToUser(\"Can only add text to Drawings\")");
const QString NoLocation =
    QStringLiteral("Application.SendMsgToUser(\"Select a Location first...\")");

} // namespace

// A test sets the fake's replies with select(), runs one command with draw(), then compares the
// host's journal, the boxes shown and the busy history with what it expects. The members are
// shared by the tests and set up anew by init() before each row.
class TestDrawSymbol : public QObject
{
    Q_OBJECT

  private slots:
    void init();

    void symbols_data();
    void symbols();
    void sumsAsWritten_data();
    void sumsAsWritten();
    void gradeText_data();
    void gradeText();
    void refusals_data();
    void refusals();
    void noDocumentKeepsNoDocument();
    void hostFailures_data();
    void hostFailures();
    void twoCommandsTwoSymbols();

  private:
    // A document of that type, active, with its selection; the point unset.
    void makeDocument(std::int32_t type);
    // Works on m_selection, so it has to follow makeDocument(). The count is separate from the
    // point, so that a test can have the two disagree.
    void select(const DoubleList &point, std::int32_t count = 1);
    // m_held is handed to each command in turn, so a second draw() in one test starts with what
    // the first left in it.
    void draw(SymbolKind kind, const QString &grade = QStringLiteral("8"))
    {
        DrawSymbol(kind, grade, m_held, m_host, m_busy, m_boxes);
    }

    std::shared_ptr<FakeHost> m_host;
    // Both handles belong to the host that made them: whoever replaces m_host must call
    // makeDocument() again before using them.
    Handle m_doc;
    Handle m_selection;
    HeldObjects m_held;
    RecordingBusy m_busy;
    RecordingBoxes m_boxes;
    // One entry per box: whether the command was still busy when the box was shown.
    QList<bool> m_busyAtBox;
};

void TestDrawSymbol::init()
{
    m_host = std::make_shared<FakeHost>();
    m_held = {};
    m_busy = {};
    m_boxes = {};
    m_busyAtBox.clear();
    // Set after m_boxes has been reset, because the assignment would replace the hook as well.
    m_boxes.onShow = [this] { m_busyAtBox << m_busy.busy; };
    makeDocument(host::DocDrawing);
}

void TestDrawSymbol::makeDocument(std::int32_t type)
{
    m_doc = m_host->addDocument(QStringLiteral("Sheet.TRXDRW"), type);
    m_selection = m_host->addObject(host::ObjectKind::Selection);
    // The command reaches the selection through the document's SelectionManager, so the replies
    // select() sets are found through this handle.
    m_host->setReply(m_doc, Member::DocumentSelectionManager, m_selection);
    m_host->setActiveDocument(m_doc);
}

void TestDrawSymbol::select(const DoubleList &point, std::int32_t count)
{
    m_host->setReply(m_selection, Member::SelectionGetSelectionPointInSketchSpace, point);
    m_host->setReply(m_selection, Member::SelectionGetSelectedObjectCount, count);
}

void TestDrawSymbol::symbols_data()
{
    QTest::addColumn<SymbolKind>("kind");
    // An int column, so the document types in the rows are cast to int to match it exactly.
    QTest::addColumn<int>("type");
    QTest::addColumn<DoubleList>("point");

    const DoubleList at{0.1, 0.2, 0};
    QTest::newRow("circle") << SymbolKind::CircleSymbol << int(host::DocDrawing) << at;
    QTest::newRow("bar") << SymbolKind::BarSymbol << int(host::DocDrawing) << at;
    QTest::newRow("grade") << SymbolKind::GradeSymbol << int(host::DocDrawing) << at;
    // Only the grade symbol needs a drawing.
    QTest::newRow("circle-on-part") << SymbolKind::CircleSymbol << int(host::DocPart) << at;
    QTest::newRow("bar-on-assembly") << SymbolKind::BarSymbol << int(host::DocAssembly) << at;
    // The point's z is not used: every entity lies at z 0.
    const DoubleList raised{0.1, 0.2, 0.75};
    QTest::newRow("circle-z") << SymbolKind::CircleSymbol << int(host::DocDrawing) << raised;
    QTest::newRow("grade-z") << SymbolKind::GradeSymbol << int(host::DocDrawing) << raised;
    // A tip left of and below the origin: the offsets are added just the same, with no absolute
    // values taken.
    QTest::newRow("grade-negative")
        << SymbolKind::GradeSymbol << int(host::DocDrawing) << DoubleList{-1.25, -0.5, 0};
}

void TestDrawSymbol::symbols()
{
    QFETCH(SymbolKind, kind);
    QFETCH(int, type);
    QFETCH(DoubleList, point);
    // init() has already made a drawing. A new host makes this row's document the first one again,
    // so the journal calls it Document#1.
    m_host = std::make_shared<FakeHost>();
    makeDocument(type);
    select(point);

    draw(kind);

    // The whole journal is compared, so a call too many, a missing one or a changed order fails
    // the test.
    QCOMPARE(m_host->journal(), prefix(kind) + rows(kind, point[0], point[1], QStringLiteral("8")));
    QCOMPARE(m_boxes.boxes, QList<ShownBox>{});
    QCOMPARE(m_busy.changes, (QList<bool>{true, false}));
    // The objects stay held after the command has ended, for the window to keep.
    QCOMPARE(m_held.application.handle(), m_host->application());
    QCOMPARE(m_held.document.handle(), m_doc);
}

void TestDrawSymbol::sumsAsWritten_data()
{
    QTest::addColumn<double>("px");
    QTest::addColumn<double>("py");
    QTest::addColumn<bool>("barDiffers");   // (px - 0.0035) + 0.0065 != px + 0.003
    QTest::addColumn<bool>("labelDiffers"); // (py + 0.003) + 1.5 * 0.002 != py + 0.006

    // Here the two forms round alike: the label's y is 0.20600000000000002 either way. The other
    // rows are points where both sums differ, so a shortened expression would be noticed.
    QTest::newRow("0.1,0.2") << 0.1 << 0.2 << false << false;
    QTest::newRow("0.05,0.05") << 0.05 << 0.05 << true << true;
    QTest::newRow("1.0,1.1") << 1.0 << 1.1 << true << true;
}

void TestDrawSymbol::sumsAsWritten()
{
    QFETCH(double, px);
    QFETCH(double, py);
    QFETCH(bool, barDiffers);
    QFETCH(bool, labelDiffers);
    select({px, py, 0});

    draw(SymbolKind::GradeSymbol);

    const QStringList journal = m_host->journal();
    // Four rows follow the prefix: two arms, the bar and the label. Checking the size first makes
    // sure that the last two entries read below are there.
    QCOMPARE(journal.size(), prefix(SymbolKind::GradeSymbol).size() + 4);
    const QStringList bar = argsOf(journal.at(journal.size() - 2));
    const QStringList label = argsOf(journal.last());
    // Index 3 is x2 of the line (x1, y1, z1, x2, ...); index 2 of the text call is y, after the
    // text and x. "N8" holds no comma, so argsOf splits it correctly.
    const double barEnd = bar.at(3).toDouble();
    const double labelY = label.at(2).toDouble();
    QVERIFY(sameBits(barEnd, (px - 0.0035) + 0.0065));
    QVERIFY(sameBits(labelY, (py + 0.003) + 1.5 * 0.002));
    // The journal tells the two forms apart where the doubles do.
    QCOMPARE(!sameBits(barEnd, px + 0.003), barDiffers);
    // Tested in both directions: a row marked as differing must differ, and one marked as equal
    // must be equal.
    QCOMPARE(!sameBits(labelY, py + 0.006), labelDiffers);
}

void TestDrawSymbol::gradeText_data()
{
    QTest::addColumn<QString>("box");
    QTest::newRow("default") << QStringLiteral("8");
    // An empty box is not refused; the label is then just "N".
    QTest::newRow("empty") << QString();
    QTest::newRow("12") << QStringLiteral("12");
    // The blanks at both ends must survive, as the text is neither trimmed nor checked for being a
    // number.
    QTest::newRow("letters-and-blanks") << QStringLiteral(" Ra 3.2 x ");
    QTest::newRow("quote") << QStringLiteral("8\"");
}

void TestDrawSymbol::gradeText()
{
    QFETCH(QString, box);
    select({0.1, 0.2, 0});

    draw(SymbolKind::GradeSymbol, box);

    // The label's y as computed, (0.2 + 0.003) + 1.5 * 0.002: 0.20600000000000002.
    QCOMPARE(m_host->journal().last(),
             QStringLiteral("Document#1.CreateText(%1, 0.0965, 0.20600000000000002, 0, 0.002, 0)")
                 .arg(host::formatValue(QStringLiteral("N") + box)));
}

void TestDrawSymbol::refusals_data()
{
    QTest::addColumn<SymbolKind>("kind");
    QTest::addColumn<int>("type");
    QTest::addColumn<DoubleList>("point");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("journal");

    // The calls up to the document check. prefix() does not fit the first two rows, because there
    // the command ends right after GetType.
    const QStringList attach{QStringLiteral("CreateObject(\"Tralvex.Application\")"),
                             QStringLiteral("Application.ActiveDoc"),
                             QStringLiteral("Document#1.SelectionManager")};
    const DoubleList at{0.1, 0.2, 0};
    // The type is tested before the selection, and before add-to-database is switched on.
    QTest::newRow("grade-on-part")
        << SymbolKind::GradeSymbol << int(host::DocPart) << at << 1
        << attach + QStringList{QStringLiteral("Document#1.GetType()"), NotDrawing};
    // Both reasons to refuse apply here, and the one tested first decides: the user is told about
    // the drawing, not the location.
    QTest::newRow("grade-on-assembly-nothing-selected")
        << SymbolKind::GradeSymbol << int(host::DocAssembly) << DoubleList{} << 0
        << attach + QStringList{QStringLiteral("Document#1.GetType()"), NotDrawing};
    // No location: both reads are made, add-to-database stays on, nothing is drawn.
    for (SymbolKind kind :
         {SymbolKind::CircleSymbol, SymbolKind::BarSymbol, SymbolKind::GradeSymbol}) {
        // Goes into the row's name, so that the three rows of this loop can be told apart.
        const QByteArray name = kind == SymbolKind::CircleSymbol ? "circle"
                                : kind == SymbolKind::BarSymbol  ? "bar"
                                                                 : "grade";
        QTest::newRow(name + "-nothing-selected") << kind << int(host::DocDrawing) << DoubleList{}
                                                  << 0 << prefix(kind) + QStringList{NoLocation};
    }
    // Either half missing is enough to refuse: here a point comes with a count of 0, in the next
    // row two items come without a point.
    QTest::newRow("point-but-no-item") << SymbolKind::BarSymbol << int(host::DocDrawing) << at << 0
                                       << prefix(SymbolKind::BarSymbol) + QStringList{NoLocation};
    QTest::newRow("item-but-no-point")
        << SymbolKind::CircleSymbol << int(host::DocPart) << DoubleList{} << 2
        << prefix(SymbolKind::CircleSymbol) + QStringList{NoLocation};
}

void TestDrawSymbol::refusals()
{
    QFETCH(SymbolKind, kind);
    QFETCH(int, type);
    QFETCH(DoubleList, point);
    QFETCH(int, count);
    QFETCH(QStringList, journal);
    m_host = std::make_shared<FakeHost>();
    makeDocument(type);
    select(point, count);

    draw(kind);

    QCOMPARE(m_host->journal(), journal);
    // These refusals are shown by the host through SendMsgToUser, so the tool's own boxes stay
    // unused.
    QCOMPARE(m_boxes.boxes, QList<ShownBox>{});
    QCOMPARE(m_busy.changes, (QList<bool>{true, false}));
}

void TestDrawSymbol::noDocumentKeepsNoDocument()
{
    // A command before this one held a document; this one holds the new application only.
    select({0.1, 0.2, 0});
    draw(SymbolKind::BarSymbol);
    // Makes sure a document was held before; without that, finding none after the next command
    // would prove nothing.
    QVERIFY(!m_held.document.isEmpty());
    for (SymbolKind kind :
         {SymbolKind::CircleSymbol, SymbolKind::BarSymbol, SymbolKind::GradeSymbol}) {
        // An empty handle makes ActiveDoc answer successfully with no object, which is a case of
        // its own and not a host failure.
        m_host->setActiveDocument(Handle());
        // Cleared in each pass, so that every symbol is checked by itself. The busy history is not
        // cleared, which is why just the final state is tested below.
        m_host->clearJournal();
        m_boxes.boxes.clear();
        m_busyAtBox.clear();

        draw(kind);

        QCOMPARE(m_host->journal(),
                 (QStringList{QStringLiteral("CreateObject(\"Tralvex.Application\")"),
                              QStringLiteral("Application.ActiveDoc")}));
        // This box has its own title, "BOM"; boxes for host failures use failureTitle().
        QCOMPARE(m_boxes.boxes, (QList<ShownBox>{{NoDocument, QStringLiteral("BOM"), 48}}));
        // The box comes up inside the command, so busy is still on; it goes off when DrawSymbol
        // returns.
        QCOMPARE(m_busyAtBox, QList<bool>{true});
        QVERIFY(!m_busy.busy);
        QVERIFY(m_held.document.isEmpty());
        QCOMPARE(m_held.application.handle(), m_host->application());
    }
}

void TestDrawSymbol::hostFailures_data()
{
    QTest::addColumn<SymbolKind>("kind");
    // A word instead of a handle, because Qt Test fills the table before init() has made the
    // objects; hostFailures() looks the handle up.
    QTest::addColumn<QString>("failing"); // the object whose member fails: app, doc, selection
    QTest::addColumn<Member>("member");
    // HostErrorCode; -1 for a reply of the wrong kind, -2 for a point of one value.
    QTest::addColumn<int>("code");
    // The failing call is counted too. In the first row that is CreateObject and the failing
    // ActiveDoc, so 2.
    QTest::addColumn<int>("calls"); // the calls the host receives

    // Negative values mark bad replies and anything else is taken as a HostErrorCode, so the two
    // ranges must not overlap.
    const int wrongKind = -1;
    QTest::newRow("active-doc-gone")
        << SymbolKind::BarSymbol << "app" << Member::ApplicationActiveDoc
        << int(HostErrorCode::HostGone) << 2;
    QTest::newRow("active-doc-not-an-object")
        << SymbolKind::BarSymbol << "app" << Member::ApplicationActiveDoc << wrongKind << 2;
    QTest::newRow("selection-manager-timeout")
        << SymbolKind::CircleSymbol << "doc" << Member::DocumentSelectionManager
        << int(HostErrorCode::Timeout) << 3;
    // Needs the grade symbol, since the other two do not ask for the type.
    QTest::newRow("type-not-a-number")
        << SymbolKind::GradeSymbol << "doc" << Member::DocumentGetType << wrongKind << 4;
    QTest::newRow("add-to-db-fails") << SymbolKind::BarSymbol << "doc" << Member::DocumentSetAddToDB
                                     << int(HostErrorCode::Failed) << 4;
    // Both reads are made, also when the first fails.
    QTest::newRow("point-gone") << SymbolKind::BarSymbol << "selection"
                                << Member::SelectionGetSelectionPointInSketchSpace
                                << int(HostErrorCode::HostGone) << 6;
    QTest::newRow("point-not-an-array")
        << SymbolKind::BarSymbol << "selection" << Member::SelectionGetSelectionPointInSketchSpace
        << wrongKind << 6;
    // One value is not empty, so the command gets past the location check, but there is no y to
    // draw at. It is reported as a wrong reply, and no line is created.
    QTest::newRow("point-of-one-value")
        << SymbolKind::BarSymbol << "selection" << Member::SelectionGetSelectionPointInSketchSpace
        << -2 << 6;
    QTest::newRow("count-stale") << SymbolKind::CircleSymbol << "selection"
                                 << Member::SelectionGetSelectedObjectCount
                                 << int(HostErrorCode::StaleObject) << 6;
    // The refusal itself fails: after CreateObject, ActiveDoc, SelectionManager and GetType,
    // SendMsgToUser is the fifth call. The user then gets a box instead of the host's message.
    QTest::newRow("message-fails")
        << SymbolKind::GradeSymbol << "app" << Member::ApplicationSendMsgToUser
        << int(HostErrorCode::HostGone) << 5;
    // A failed creation ends the command: the host is not asked for the rest.
    QTest::newRow("line-gone") << SymbolKind::GradeSymbol << "doc" << Member::DocumentCreateLineVB
                               << int(HostErrorCode::HostGone) << 8;
    // Six calls of the prefix, two arms, then the refused circle: 9. The arms drawn before it are
    // not taken back.
    QTest::newRow("circle-refused")
        << SymbolKind::CircleSymbol << "doc" << Member::DocumentCreateCircleVB
        << int(HostErrorCode::BadArguments) << 9;
    // Seven calls of the prefix, three lines, then the text: 11.
    QTest::newRow("text-fails") << SymbolKind::GradeSymbol << "doc" << Member::DocumentCreateText
                                << int(HostErrorCode::Failed) << 11;
}

void TestDrawSymbol::hostFailures()
{
    QFETCH(SymbolKind, kind);
    QFETCH(QString, failing);
    QFETCH(Member, member);
    QFETCH(int, code);
    QFETCH(int, calls);
    // The grade symbol's message row uses a part, so that the host is asked to show it.
    if (member == Member::ApplicationSendMsgToUser) {
        // Comes before select() and the lookup of the object, since both need the handles of the
        // new host.
        m_host = std::make_shared<FakeHost>();
        makeDocument(host::DocPart);
    }
    // Good replies first, then one of them is replaced or made to fail below; the other way round
    // this call would overwrite a bad point or count.
    select({0.1, 0.2, 0});
    const Handle object = failing == QLatin1String("app")   ? m_host->application()
                          : failing == QLatin1String("doc") ? m_doc
                                                            : m_selection;
    if (code == -2)
        m_host->setReply(object, member, DoubleList{0.1});
    else if (code < 0)
        m_host->setReply(object, member, QStringLiteral("not what was asked for"));
    else
        m_host->setFailure(object, member, HostErrorCode(code));

    draw(kind);

    // Shows that the command stopped where the table says, with no further call after the failure.
    QCOMPARE(m_host->journal().size(), calls);
    QCOMPARE(m_boxes.boxes.size(), 1);
    const ShownBox box = m_boxes.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Roughness Dwg Syms"));
    QCOMPARE(box.style, 48);
    const QString memberName = QString::fromLatin1(host::memberInfo(member).name.data(),
                                                   qsizetype(host::memberInfo(member).name.size()));
    // The sentence says what the user was doing; the call that failed is behind the details.
    QVERIFY2(box.text.endsWith(QStringLiteral(" while the roughness symbol was being drawn.")),
             qPrintable(box.text));
    // The dot in front ties the name to the "Object.Member" form of the call line.
    QVERIFY2(box.details.contains(QLatin1Char('.') + memberName), qPrintable(box.details));
    QCOMPARE(m_busyAtBox, QList<bool>{true});
    QCOMPARE(m_busy.changes, (QList<bool>{true, false}));
}

void TestDrawSymbol::twoCommandsTwoSymbols()
{
    select({0.1, 0.2, 0});
    m_host->setUnreachable(true);
    draw(SymbolKind::BarSymbol);
    QCOMPARE(m_boxes.boxes.size(), 1);
    QVERIFY(m_boxes.boxes.first().text.startsWith(QStringLiteral("Tralvex is not running")));
    // The held objects are emptied before attaching, so a failed attach leaves no application
    // behind.
    QVERIFY(m_held.application.isEmpty());

    // The next commands attach afresh; without a new selection each draws the symbol again.
    m_host->setUnreachable(false);
    m_host->clearJournal();
    draw(SymbolKind::BarSymbol);
    draw(SymbolKind::BarSymbol);

    // The bar symbol has no label, so the grade passed to rows() does not matter.
    const QStringList once =
        prefix(SymbolKind::BarSymbol) + rows(SymbolKind::BarSymbol, 0.1, 0.2, QString());
    // Each command makes the full set of calls again: neither the application nor the document
    // held from the last one is reused.
    QCOMPARE(m_host->journal(), once + once);
    // Still the one box of the failed command; the two that drew added none.
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_held.document.handle(), m_doc);
}

// Runs without a GUI: the command reaches the cursor and the boxes through BusyView and
// MessageBoxes, which are recorders here.
QTEST_GUILESS_MAIN(TestDrawSymbol)
#include "tst_drawsymbol.moc"
