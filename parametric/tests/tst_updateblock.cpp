// The update command and UpdateBlock against the recording fake host: the exact calls, the
// conversion of the texts, and where each failure stops the command.
#include "testing/fakehost.h"
#include "testing/recordingboxes.h"
#include "updatecommand.h"

#include <QTest>

#include <bit>
#include <cmath>
#include <limits>

using namespace parametric;
using host::Handle;
using host::HostErrorCode;
using host::Member;
using host::testing::FakeHost;
using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

namespace {

// Drives UpdateCommand against a fake host that writes each call into a text journal, then
// compares the journal, the boxes shown and the values set with fixed expectations. addBlock()
// prepares replies that let an update run to its end, and a test changes one of them to make it
// stop earlier. fullJournal() is the common yardstick: a stopped run must equal its first lines,
// so a new or moved call in UpdateBlock also shifts the counts in hostFailures_data(). Number
// parsing is tested on its own as well as through the whole command.
const QString Title = QStringLiteral("Parametric Block");
// The members are text, title and style. Style 0 belongs to a finished update; the boxes for a
// stopped one carry 48.
const ShownBox Complete{QStringLiteral("Changes Complete"), Title, 0};

// Builds the box expected when the command stops early, so that a test only has to spell out the
// sentence.
ShownBox exclamation(const QString &text)
{
    return {text, Title, 48};
}

// The sample block as the host holds it: the part and its three named dimensions.
struct Block
{
    Handle doc;
    // Three separate objects, so a test can tell which dimension received which value.
    Handle x, y, z;
};

// Registers the document and dimensions with the fake and gives the answers UpdateBlock needs to
// get past each of its checks. A test that wants a failure overrides one of these afterwards.
Block addBlock(FakeHost &fake)
{
    Block b;
    b.doc = fake.addDocument(QStringLiteral("Parametric.TRXMOD"), host::DocPart);
    // Created in the order the update looks them up, matching Parameter#1, #2 and #3 in
    // fullJournal().
    b.x = fake.addObject(host::ObjectKind::Parameter);
    b.y = fake.addObject(host::ObjectKind::Parameter);
    b.z = fake.addObject(host::ObjectKind::Parameter);
    // UpdateBlock only checks that OpenDoc gave an object; the document it goes on to use is the
    // one ActivateDoc returns. Both are the same handle here.
    fake.setReply(fake.application(), Member::ApplicationOpenDoc, b.doc);
    fake.setReply(fake.application(), Member::ApplicationActivateDoc, b.doc);
    const QHash<QString, Handle> byName{{QStringLiteral("XValue@Sketch1"), b.x},
                                        {QStringLiteral("YValue@Sketch1"), b.y},
                                        {QStringLiteral("ZValue@Base-Extrude"), b.z}};
    // A handler instead of a fixed reply, because the answer depends on the name passed in. It
    // holds its own copy of the table, since it runs after this function has returned.
    fake.setHandler(b.doc, Member::DocumentParameter,
                    [byName](const host::Call &call) -> host::HostResult<host::Value> {
                        // A name that is not in the table yields a default Handle, the same empty
                        // answer that UpdateBlock reports as a missing dimension.
                        return host::Value(byName.value(std::get<QString>(call.args.at(0))));
                    });
    fake.setReply(b.doc, Member::DocumentEditRebuild, true);
    // Must be true: UpdateBlock stops with a message when Save answers false.
    fake.setReply(b.doc, Member::DocumentSave, true);
    return b;
}

// Every call of a complete update with the values 0.1, 0.05 and 0.02, in order.
QStringList fullJournal()
{
    // The position of a line is what the failure table counts: creation is 1, OpenDoc 2,
    // ActivateDoc 3, the three lookups 4, 6 and 8, each followed by its set, then EditRebuild 10,
    // Save 11, CloseDoc 12 and ExitApp 13. The journal escapes backslashes, so they stay doubled
    // even inside these raw strings.
    return {
        R"(CreateObject("Tralvex.Application"))",
        R"(Application.OpenDoc("C:\\tralvex\\samples\\visualbasic\\parametric\\Parametric.TRXMOD", 1))",
        R"(Application.ActivateDoc("Parametric.TRXMOD"))",
        R"(Document#1.Parameter("XValue@Sketch1"))",
        R"(Parameter#1.SystemValue = 0.1)",
        R"(Document#1.Parameter("YValue@Sketch1"))",
        R"(Parameter#2.SystemValue = 0.05)",
        R"(Document#1.Parameter("ZValue@Base-Extrude"))",
        R"(Parameter#3.SystemValue = 0.02)",
        R"(Document#1.EditRebuild())",
        R"(Document#1.Save())",
        R"(Application.CloseDoc("Parametric.TRXMOD"))",
        R"(Application.ExitApp())",
    };
}

// The value a property was set to, as its bits: 0.0 and -0.0 differ.
quint64 bitsOf(const std::optional<host::Value> &v)
{
    // A property that was not set, or was set to another type, gives a pattern that no row
    // expects, so the comparison fails instead of passing as zero.
    if (!v || !std::holds_alternative<double>(*v))
        return 0xdeadbeefdeadbeefULL; // no double was set
    // QCOMPARE on doubles allows a small relative difference; comparing the bits demands exactly
    // the same number.
    return std::bit_cast<quint64>(std::get<double>(*v));
}

} // namespace

// Makes the type known to Qt's meta-type system, through which addColumn and QFETCH pass the cells
// of a data table.
Q_DECLARE_METATYPE(BlockTexts)
using Fault = std::function<void(FakeHost &, const Block &)>;
// The rows of a table are built before init() makes the host for each of them. A fault is
// therefore stored as a function and applied later to the host and handles of its own run.
Q_DECLARE_METATYPE(Fault)

class TestUpdateBlock : public QObject
{
    Q_OBJECT

  private slots:
    void init();

    void samplePath();
    void fullRun();
    void textToNumber_data();
    void textToNumber();
    void notANumber_data();
    void notANumber();
    void valuesGoUnchanged_data();
    void valuesGoUnchanged();
    void sampleMissing();
    void twoPresses();
    void hostFailures_data();
    void hostFailures();

  private:
    // The C locale is the default so that texts such as "0.05" read the same whatever the machine
    // is set to. The outcome is judged by m_host and m_boxes alone.
    void run(const BlockTexts &texts, const QLocale &locale = QLocale::c())
    {
        UpdateCommand(texts, locale, m_host, m_boxes);
    }

    // Shared with the command as its transport; the test's own reference keeps the journal
    // readable after the update has ended.
    std::shared_ptr<FakeHost> m_host;
    RecordingBoxes m_boxes;
    // These handles belong to the current m_host and must be renewed together with it.
    Block m_block;
};

// Qt Test calls this before each test function and again before each data row, so no journal,
// reply or box carries over.
void TestUpdateBlock::init()
{
    m_host = std::make_shared<FakeHost>();
    // A new recorder also drops the onShow hook set in fullRun(), which refers to a local variable
    // of that function.
    m_boxes = RecordingBoxes();
    m_block = addBlock(*m_host);
}

void TestUpdateBlock::samplePath()
{
    // The namespace is needed because the slot of the same name hides the function. The path is
    // written out instead of joined from the header's constants, so a lost or doubled backslash
    // between folder and suffix shows up.
    QCOMPARE(parametric::samplePath(),
             QStringLiteral(R"(C:\tralvex\samples\visualbasic\parametric\Parametric.TRXMOD)"));
}

void TestUpdateBlock::fullRun()
{
    // The box comes after the last call: the host has been told to exit when the user reads it.
    QStringList journalAtBox;
    // Copies the journal at the moment a box is shown. A box shown before ExitApp would leave this
    // copy shorter than the final journal.
    m_boxes.onShow = [&] { journalAtBox = m_host->journal(); };
    run({QStringLiteral("0.1"), QStringLiteral("0.05"), QStringLiteral("0.02")});
    QCOMPARE(m_host->journal(), fullJournal());
    QCOMPARE(journalAtBox, fullJournal());
    QCOMPARE(m_boxes.boxes, QList<ShownBox>{Complete});
}

// Rows with accepted false carry 0.0 only to fill the column; textToNumber() does not compare it.
void TestUpdateBlock::textToNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("number");

    const QLocale c = QLocale::c();
    // The two locales swap the roles of point and comma, so one text can be a decimal number in
    // one and a grouped number in the other.
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    const double max = std::numeric_limits<double>::max();

    QTest::newRow("plain") << "0.25" << c << true << 0.25;
    QTest::newRow("integer") << "3" << en << true << 3.0;
    QTest::newRow("negative") << "-1.5" << en << true << -1.5;
    QTest::newRow("plus-sign") << "+2" << en << true << 2.0;
    QTest::newRow("leading-point") << ".5" << en << true << 0.5;
    QTest::newRow("exponent") << "1.5e-3" << en << true << 0.0015;
    QTest::newRow("exponent-capital") << "2E2" << c << true << 200.0;
    QTest::newRow("blanks-around") << "  0.125\t " << en << true << 0.125;
    // The upper edge of the range: this text converts to exactly the largest double and is still
    // accepted, while "1e400" below is refused.
    QTest::newRow("largest-double") << "1.7976931348623157e308" << en << true << max;
    QTest::newRow("locale-comma") << "0,75" << de << true << 0.75;
    // With a decimal comma a point is still accepted as the decimal sign, so "0,75" and "0.75"
    // both give 0.75 here.
    QTest::newRow("point-in-comma-locale") << "0.75" << de << true << 0.75;
    QTest::newRow("locale-comma-exponent") << "1,5e2" << de << true << 150.0;
    QTest::newRow("locale-comma-blanks") << " -2,5 " << de << true << -2.5;

    // An empty or blank field is refused; it must not silently become a size of 0.
    QTest::newRow("empty") << "" << en << false << 0.0;
    QTest::newRow("blanks-only") << "   " << en << false << 0.0;
    QTest::newRow("word") << "abc" << en << false << 0.0;
    QTest::newRow("trailing-text") << "1.5 mm" << en << false << 0.0;
    QTest::newRow("two-numbers") << "1 2" << en << false << 0.0;
    // A group separator is not skipped: "1,5" is neither 1.5 nor 15 where "," groups digits.
    QTest::newRow("comma-in-point-locale") << "1,5" << en << false << 0.0;
    QTest::newRow("grouped-thousands") << "1,000" << en << false << 0.0;
    // Point and comma together are refused even where the locale would read the text as 1000.5.
    QTest::newRow("grouped-in-comma-locale") << "1.000,5" << de << false << 0.0;
    // Words for infinity and not-a-number are refused in spite of being values a double can hold,
    // so they cannot reach the host as a size.
    QTest::newRow("inf") << "inf" << en << false << 0.0;
    QTest::newRow("minus-inf") << "-inf" << en << false << 0.0;
    QTest::newRow("nan") << "nan" << en << false << 0.0;
    QTest::newRow("nan-in-comma-locale") << "NaN" << de << false << 0.0;
    // Too large for a double: the text must be refused and not turned into infinity.
    QTest::newRow("overflow") << "1e400" << en << false << 0.0;
}

void TestUpdateBlock::textToNumber()
{
    QFETCH(QString, text);
    QFETCH(QLocale, locale);
    QFETCH(bool, accepted);
    QFETCH(double, number);
    // Qualified because the slot of the same name would otherwise be found first.
    const auto n = parametric::textToNumber(text, locale);
    QCOMPARE(n.has_value(), accepted);
    if (accepted)
        QCOMPARE(std::bit_cast<quint64>(*n), std::bit_cast<quint64>(number));
}

void TestUpdateBlock::notANumber_data()
{
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::addColumn<QString>("z");
    QTest::addColumn<QString>("message");

    const QString X = QStringLiteral("X Value is not a number");
    const QString Y = QStringLiteral("Y Value is not a number");
    const QString Z = QStringLiteral("Z Value is not a number");
    // The first rows spoil one field at a time, which shows that each field is checked and named
    // by its own message.
    QTest::newRow("x-empty") << ""
                             << "1"
                             << "2" << X;
    QTest::newRow("y-empty") << "1"
                             << ""
                             << "2" << Y;
    QTest::newRow("z-empty") << "1"
                             << "2"
                             << "" << Z;
    QTest::newRow("x-text") << "ten"
                            << "1"
                            << "2" << X;
    QTest::newRow("y-infinity") << "1"
                                << "inf"
                                << "2" << Y;
    QTest::newRow("z-nan") << "1"
                           << "2"
                           << "nan" << Z;
    // All three are read before any is reported, and the first bad one is named.
    QTest::newRow("y-and-z-bad") << "1"
                                 << "?"
                                 << "" << Y;
    // With three bad fields X is named, because the order of reporting is X, Y, Z.
    QTest::newRow("all-empty") << ""
                               << ""
                               << "" << X;
}

void TestUpdateBlock::notANumber()
{
    QFETCH(QString, x);
    QFETCH(QString, y);
    QFETCH(QString, z);
    QFETCH(QString, message);
    run({x, y, z});
    // Not even the application object is made.
    QCOMPARE(m_host->journal(), QStringList());
    // Comparing the whole list also proves that there is a single box, even when several fields
    // are bad.
    QCOMPARE(m_boxes.boxes, QList<ShownBox>{exclamation(message)});
}

void TestUpdateBlock::valuesGoUnchanged_data()
{
    QTest::addColumn<BlockTexts>("texts");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("z");

    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    // "-0" must arrive as -0.0. An ordinary comparison treats it as equal to 0.0, so only the bits
    // show whether the sign was kept.
    QTest::newRow("zero") << BlockTexts{"0", "0.0", "-0"} << en << 0.0 << 0.0 << -0.0;
    QTest::newRow("negative") << BlockTexts{"-0.1", "-5", "-1e-9"} << en << -0.1 << -5.0 << -1e-9;
    // The second text is the smallest positive double. Together with 1e300 it shows that sizes are
    // neither limited nor rounded on their way.
    QTest::newRow("huge-and-tiny") << BlockTexts{"1e300", "4.9406564584124654e-324", "123456789"}
                                   << en << 1e300 << 4.9406564584124654e-324 << 123456789.0;
    // 0.30000000000000004 is the double next above 0.3, so a detour through a shortened text would
    // change it.
    QTest::newRow("shortest-forms") << BlockTexts{"0.1", "0.30000000000000004", "2.5e-2"} << en
                                    << 0.1 << 0.30000000000000004 << 0.025;
    QTest::newRow("comma-locale") << BlockTexts{"0,1", "0.05", " 2,5e-2 "} << de << 0.1 << 0.05
                                  << 0.025;
}

void TestUpdateBlock::valuesGoUnchanged()
{
    QFETCH(BlockTexts, texts);
    QFETCH(QLocale, locale);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, z);
    run(texts, locale);
    QCOMPARE(m_boxes.boxes, QList<ShownBox>{Complete});
    // Each value is read back from its own handle, so exchanged dimensions are caught as well as
    // altered numbers.
    QCOMPARE(bitsOf(m_host->propertyValue(m_block.x, Member::ParameterSystemValue)),
             std::bit_cast<quint64>(x));
    QCOMPARE(bitsOf(m_host->propertyValue(m_block.y, Member::ParameterSystemValue)),
             std::bit_cast<quint64>(y));
    QCOMPARE(bitsOf(m_host->propertyValue(m_block.z, Member::ParameterSystemValue)),
             std::bit_cast<quint64>(z));
}

void TestUpdateBlock::sampleMissing()
{
    // An empty handle is a call that succeeded without giving a document. It takes a different
    // branch and message than the failing call in the "opendoc-fails" row.
    m_host->setReply(m_host->application(), Member::ApplicationOpenDoc, Handle());
    run({QStringLiteral("0.1"), QStringLiteral("0.05"), QStringLiteral("0.02")});
    QCOMPARE(m_host->journal(), fullJournal().mid(0, 2));
    // Not "Changes Complete": nothing was changed, and the host keeps running.
    QCOMPARE(
        m_boxes.boxes,
        QList<ShownBox>{exclamation(QStringLiteral(
            R"(The sample part C:\tralvex\samples\visualbasic\parametric\Parametric.TRXMOD could not be opened.)"))});
}

void TestUpdateBlock::twoPresses()
{
    const BlockTexts texts{QStringLiteral("0.1"), QStringLiteral("0.05"), QStringLiteral("0.02")};
    run(texts);
    run(texts);
    // Each press makes its own application object; nothing is kept between them.
    QCOMPARE(m_host->journal(), fullJournal() + fullJournal());
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE(m_boxes.boxes, (QList<ShownBox>{Complete, Complete}));
}

void TestUpdateBlock::hostFailures_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("calls"); // how much of the full journal is sent
    QTest::addColumn<QString>("message");

    // Makes the call itself fail with the given error code. The values are captured by copy
    // because the fault runs after this function has returned.
    auto fails = [](Member member, HostErrorCode code) -> Fault {
        return [member, code](FakeHost &fake, const Block &b) {
            // Picks the object that owns the member. Everything that is not an application member
            // goes to the document, so these helpers do not suit members of Parameter.
            const bool onApp = host::memberInfo(member).kind == host::ObjectKind::Application;
            fake.setFailure(onApp ? fake.application() : b.doc, member, code);
        };
    };
    // Here the call succeeds and only its answer is unusual: an empty handle, false, or a value of
    // the wrong type.
    auto replies = [](Member member, host::Value value) -> Fault {
        return [member, value](FakeHost &fake, const Block &b) {
            const bool onApp = host::memberInfo(member).kind == host::ObjectKind::Application;
            fake.setReply(onApp ? fake.application() : b.doc, member, value);
        };
    };
    // The Parameter lookup of one dimension answers the empty handle; the others still resolve.
    auto noDimension = [](const QString &missing) -> Fault {
        return [missing](FakeHost &fake, const Block &b) {
            // Replaces the handler from addBlock(). The remaining names are told apart by their
            // first letter, X, Y or Z.
            fake.setHandler(b.doc, Member::DocumentParameter,
                            [missing, b](const host::Call &call) -> host::HostResult<host::Value> {
                                const QString name = std::get<QString>(call.args.at(0));
                                if (name == missing)
                                    return host::Value(Handle());
                                return host::Value(name.startsWith(QLatin1Char('X'))   ? b.x
                                                   : name.startsWith(QLatin1Char('Y')) ? b.y
                                                                                       : b.z);
                            });
        };
    };

    // The count includes the call that fails, so the attempt to create the application object
    // makes it 1.
    QTest::newRow("not-reachable")
        << Fault([](FakeHost &fake, const Block &) { fake.setUnreachable(true); }) << 1
        << "Tralvex is not running and could not be started.";
    QTest::newRow("opendoc-fails")
        << fails(Member::ApplicationOpenDoc, HostErrorCode::Failed) << 2
        << "Tralvex reported an error while the sample part was being opened.";
    QTest::newRow("opendoc-wrong-type")
        << replies(Member::ApplicationOpenDoc, QStringLiteral("Parametric.TRXMOD")) << 2
        << "Tralvex gave an answer this tool does not understand while the sample part was being "
           "opened.";
    QTest::newRow("activatedoc-empty") << replies(Member::ApplicationActivateDoc, Handle()) << 3
                                       << "Tralvex could not activate the sample part "
                                          "Parametric.TRXMOD.";
    QTest::newRow("activatedoc-gone")
        << fails(Member::ApplicationActivateDoc, HostErrorCode::HostGone) << 3
        << "Tralvex stopped answering while the sample part was being activated.";
    QTest::newRow("x-dimension-missing") << noDimension(QStringLiteral("XValue@Sketch1")) << 4
                                         << R"(The sample part has no dimension "XValue@Sketch1".)";
    QTest::newRow("z-dimension-missing")
        << noDimension(QStringLiteral("ZValue@Base-Extrude")) << 8
        << R"(The sample part has no dimension "ZValue@Base-Extrude".)";
    QTest::newRow("parameter-wrong-type")
        << replies(Member::DocumentParameter, 7.0) << 4
        << "Tralvex gave an answer this tool does not understand while the dimension "
           "XValue@Sketch1 was being looked up.";
    QTest::newRow("parameter-timeout")
        << fails(Member::DocumentParameter, HostErrorCode::Timeout) << 4
        << "Tralvex did not answer in time while the dimension XValue@Sketch1 was being "
           "looked up.";
    QTest::newRow("rebuild-fails")
        << fails(Member::DocumentEditRebuild, HostErrorCode::Failed) << 10
        << "Tralvex reported an error while the block was being rebuilt.";
    QTest::newRow("save-false")
        << replies(Member::DocumentSave, false) << 11
        << "Tralvex could not save the sample part "
           R"(C:\tralvex\samples\visualbasic\parametric\Parametric.TRXMOD.)";
    // An integer 1 is not taken as true: the answer must really be a bool, or the step counts as
    // failed.
    QTest::newRow("save-wrong-type")
        << replies(Member::DocumentSave, std::int32_t(1)) << 11
        << "Tralvex gave an answer this tool does not understand while the sample part was "
           "being saved.";
    QTest::newRow("save-stale")
        << fails(Member::DocumentSave, HostErrorCode::StaleObject) << 11
        << "An item of the Tralvex model went away while the sample part was being saved.";
    // The part has already been saved here, yet the user gets the error and not "Changes
    // Complete".
    QTest::newRow("closedoc-fails")
        << fails(Member::ApplicationCloseDoc, HostErrorCode::Failed) << 12
        << "Tralvex reported an error while the sample part was being closed.";
    // All 13 calls are in the journal, as in a complete run; only the box tells the two apart.
    QTest::newRow("exitapp-fails")
        << fails(Member::ApplicationExitApp, HostErrorCode::Timeout) << 13
        << "Tralvex did not answer in time while it was being asked to shut down.";
}

void TestUpdateBlock::hostFailures()
{
    QFETCH(Fault, fault);
    QFETCH(int, calls);
    QFETCH(QString, message);
    // Has to come after init() has set the normal replies and before the command runs.
    fault(*m_host, m_block);
    run({QStringLiteral("0.1"), QStringLiteral("0.05"), QStringLiteral("0.02")});
    // The command stops at the failing call: nothing after it reaches the host.
    QCOMPARE(m_host->journal(), fullJournal().mid(0, calls));
    // The sentence names the step; a failed call's member and raw text are behind the details.
    QCOMPARE(m_boxes.boxes.size(), 1);
    const ShownBox box = m_boxes.boxes.first();
    QCOMPARE(box.text, message);
    QCOMPARE(box.title, QStringLiteral("Parametric Block"));
    QCOMPARE(box.style, 48);
}

// Runs without a GUI application, which is enough because RecordingBoxes takes the place of real
// message boxes.
QTEST_GUILESS_MAIN(TestUpdateBlock)
#include "tst_updateblock.moc"
