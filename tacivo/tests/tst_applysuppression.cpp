// ApplySuppression against the recording fake host: journals, texts, refusals, host failures.
#include "applysuppression.h"
#include "busycursor.h"
#include "testing/fakehost.h"
#include "testing/recordingboxes.h"

#include <QTest>

using namespace tacivo;
using host::Handle;
using host::HostErrorCode;
using host::Member;
using host::ObjectKind;
using host::testing::FakeHost;
using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

namespace {

// The features of the small part, in order: a name with no letters in common case, an empty
// name, "*" and "?" as characters of names, and a name holding a blank.
const QStringList PartFeatures = {
    QStringLiteral("Boss-Extrude1"), QStringLiteral("Fillet1"),  QString(),
    QStringLiteral("Cut-Extrude1"),  QStringLiteral("Fillet*2"), QStringLiteral("Mounting Hole1"),
    QStringLiteral("fillet?3"),
};

// The first two calls of a command that reaches the host. With no document open they are the whole
// journal.
const QStringList Attach = {"CreateObject(\"Tralvex.Application\")", "Application.ActiveDoc"};

// A part in the fake host whose features bear these names, in order.
struct Part
{
    Handle doc;
    // Same order and positions as the names given to addPart, so features[4] belongs to names[4]
    // and appears in the journal as Feature#5.
    QList<Handle> features;
};

// Builds the part as a linked list, the way the command walks it: the document answers the first
// feature and each feature answers the next. Tests break single links or replies afterwards by
// calling setReply or setFailure on the returned handles. With no names the document is still made
// and activated, but FirstFeature gets no reply set.
Part addPart(FakeHost &fake, const QStringList &names)
{
    Part part;
    part.doc = fake.addDocument(QStringLiteral("Bracket.TRXMOD"), host::DocPart);
    for (const QString &name : names) {
        part.features << fake.addObject(ObjectKind::Feature);
        fake.setReply(part.features.last(), Member::FeatureName, name);
    }
    // Links neighbours only; for a list of one feature the loop does nothing and the null link
    // below is the whole chain.
    for (qsizetype i = 0; i + 1 < part.features.size(); ++i)
        fake.setReply(part.features[i], Member::FeatureGetNextFeature, part.features[i + 1]);
    if (!part.features.isEmpty()) {
        // The null handle is what marks the end of the list for the walk.
        fake.setReply(part.features.last(), Member::FeatureGetNextFeature, Handle());
        fake.setReply(part.doc, Member::DocumentFirstFeature, part.features.first());
    }
    fake.setActiveDocument(part.doc);
    return part;
}

// The host's method for an action text. The host's spelling differs from the action texts and even
// between the methods ("UnSuppress" but "UnsuppressDependent"), so the names are written out.
// Anything but the first two actions gives the dependents' method, so pass one of the three.
QString editOf(const QString &action)
{
    if (action == SuppressAction)
        return QStringLiteral("EditSuppress");
    if (action == UnsuppressAction)
        return QStringLiteral("EditUnSuppress");
    return QStringLiteral("EditUnsuppressDependent");
}

// What the host receives for a command on the part of PartFeatures that matches the features at
// these positions; the rebuild comes last.
QStringList walkJournal(const QStringList &names, const QList<int> &matched, const QString &action)
{
    QStringList out = Attach;
    out << "Document#1.GetType()"
        << "Document#1.FirstFeature()";
    // Positions count from 0 and the journal's features from 1. With position 1 of PartFeatures
    // matched, this part of the journal reads Feature#2.Name(), SelectByID with "Fillet1", the
    // edit, Feature#2.GetNextFeature().
    for (int i = 0; i < names.size(); ++i) {
        const QString feature = QStringLiteral("Feature#%1").arg(i + 1);
        // Expected for the feature with the empty name as well: its name must be read before it
        // can be passed over.
        out << feature + ".Name()";
        if (matched.contains(i))
            out << QStringLiteral("Document#1.SelectByID(\"%1\", \"BODYFEATURE\", 0, 0, 0)")
                       .arg(names[i])
                << QStringLiteral("Document#1.%1()").arg(editOf(action));
        // The step on comes after the edit of the same feature, so a failing step leaves that edit
        // done and counted.
        out << feature + ".GetNextFeature()";
    }
    // Without a match there is nothing to rebuild, and the journal ends with the last step.
    if (!matched.isEmpty())
        out << "Document#1.EditRebuild()";
    return out;
}

// Starts with the full stop because it closes the sentence it is appended to.
const QString NotRebuilt = QStringLiteral(". The part was not rebuilt.");

} // namespace

// Runs the matching rule, the message text and the whole command against a fake host that records
// each call, with message boxes that are recorded instead of shown. Qt Test runs the private slots
// in order; a slot whose name ends in _data fills the table for its namesake, which then runs once
// per row. Most tests build a part with addPart, bend single replies, call run() and compare the
// journal and the boxes.
class TestApplySuppression : public QObject
{
    Q_OBJECT

  private slots:
    void init();

    void matching_data();
    void matching();
    void commands_data();
    void commands();
    void boxBeforeRebuild();
    void refusedEditsStillCount();
    void messages_data();
    void messages();
    void manyMatchesCountedTruly();
    void refusals_data();
    void refusals();
    void hostFailures_data();
    void hostFailures();
    void featureListInACircle_data();
    void featureListInACircle();

  private:
    // The command has ended when this returns, its boxes and rebuild included, so a test can
    // compare results on the next line.
    void run(const QString &search, const QString &action)
    {
        ApplySuppression(search, action, m_fake, m_boxes);
    }

    // Shared because ApplySuppression takes its transport as a shared pointer; the tests keep this
    // one to set replies and read the journal.
    std::shared_ptr<FakeHost> m_fake;
    RecordingBoxes m_boxes;
};

// Qt Test calls this before each test function and before each data row. The new host starts
// numbering again, which is why the expected journals can name Document#1 and Feature#1.
void TestApplySuppression::init()
{
    m_fake = std::make_shared<FakeHost>();
    // Also drops an onShow hook left by the test before, which may refer to that test's local
    // variables.
    m_boxes = RecordingBoxes();
}

// The table for NameMatches alone, no host involved. The rows cover case, foldings that change the
// length of a text, the Turkish letters, wildcard characters, blanks and empty texts.
void TestApplySuppression::matching_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("matches");

    QTest::newRow("lower-finds-capitals") << "Fillet1"
                                          << "fillet" << true;
    QTest::newRow("capitals-find-lower") << "fillet1"
                                         << "FILLET" << true;
    QTest::newRow("inside-the-name") << "Cut-Extrude1"
                                     << "t-ext" << true;
    QTest::newRow("at-the-end") << "Cut-Extrude1"
                                << "de1" << true;
    // The test has a direction: the name must hold the search text, not the other way round.
    QTest::newRow("longer-than-the-name") << "Fillet1"
                                          << "Fillet12" << false;
    // Qt Test reads these narrow strings as UTF-8, so the source must be saved and compiled as
    // UTF-8.
    QTest::newRow("umlaut-lower-finds-capital") << "ÄUSSERE NUT"
                                                << "äussere" << true;
    QTest::newRow("umlaut-capital-finds-lower") << "Hülse"
                                                << "HÜL" << true;
    // Folding changes case and keeps the marks: "hülse" does not hold "hul".
    QTest::newRow("umlaut-is-not-its-base-letter") << "Hülse"
                                                   << "hul" << false;
    // Both sides fold to "strasse". Lowering alone would leave "straße" and "strasse", which do
    // not match.
    QTest::newRow("sharp-s-finds-SS") << "STRASSE"
                                      << "straße" << true;
    QTest::newRow("SS-finds-sharp-s") << "Straße"
                                      << "STRASSE" << true;
    // The capital sharp s also folds to two letters, giving "ss-nut" on both sides.
    QTest::newRow("capital-sharp-s") << "ẞ-Nut"
                                     << "ss-nut" << true;
    // A result of the one-to-many folding: "Straße" becomes "strasse", and "as" ends in the middle
    // of what was one letter.
    QTest::newRow("one-s-finds-half-of-sharp-s") << "Straße"
                                                 << "as" << true;
    // The single ligature character folds to "f" and "i", so the name becomes "profil" and holds
    // "fi".
    QTest::newRow("ligature-fi") << "Proﬁl"
                                 << "FI" << true;
    // Capital sigma and both small forms fold to the same letter, so the form used at the end of a
    // word does not matter.
    QTest::newRow("final-sigma") << "ΚΟΣ"
                                 << "κος" << true;
    // The name folds to "d", "i", U+0307, then the small s with cedilla; "di" is found before the
    // combining dot.
    QTest::newRow("dotted-capital-I-holds-i") << "DİŞ"
                                              << "di" << true;
    // The dotless letter keeps its place in the folded name, while "DIS" folds to "dis" with an
    // ordinary i.
    QTest::newRow("dotless-i-is-not-I") << "Dış"
                                        << "DIS" << false;
    QTest::newRow("I-is-not-dotless-i") << "DIS"
                                        << "ı" << false;
    QTest::newRow("dotless-i-finds-itself") << "Dış"
                                            << "ış" << true;
    // Guards against treating the search as a wildcard pattern: the asterisk is found as itself
    // here and must not stand for other text in the next row.
    QTest::newRow("asterisk-is-a-character") << "Fillet*2"
                                             << "*" << true;
    QTest::newRow("asterisk-matches-nothing-else") << "Fillet2"
                                                   << "Fillet*" << false;
    QTest::newRow("question-mark-is-a-character") << "Fillet2"
                                                  << "Fillet?" << false;
    // The blank is part of the search text. Trimming it would leave this row true but would
    // wrongly turn the next two true.
    QTest::newRow("blank-before-kept") << "Mounting Hole1"
                                       << " Hole" << true;
    QTest::newRow("blank-before-needs-a-blank") << "Hole1"
                                                << " Hole" << false;
    QTest::newRow("blank-after-needs-a-blank") << "Hole1"
                                               << "Hole1 " << false;
    QTest::newRow("empty-search-any-name") << "x"
                                           << "" << true;
    // The empty name is the exception to the row above: an empty text is held by any string, so
    // the name has to be tested for emptiness separately.
    QTest::newRow("empty-name-never") << ""
                                      << "" << false;
    // U+10400 folds to U+10428. Both need two UTF-16 units, so the pair has to be joined, folded
    // and split again.
    QTest::newRow("astral-letters-fold") << "\U00010400"
                                         << "\U00010428" << true;
}

void TestApplySuppression::matching()
{
    QFETCH(QString, name);
    QFETCH(QString, search);
    QFETCH(bool, matches);
    QCOMPARE(NameMatches(name, search), matches);
}

// Each row gives the search and action, the positions that must be edited, and the box text. The
// positions drive the expected journal, so a wrong match shows up as a wrong call and not just as
// a wrong count.
void TestApplySuppression::commands_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QList<int>>("matched"); // positions in PartFeatures
    QTest::addColumn<QString>("message");    // "" for no box

    // Matches "Fillet1", "Fillet*2" and "fillet?3". The message has two blanks before the number.
    QTest::newRow("suppress-lower-case")
        << "fillet" << SuppressAction << QList<int>{1, 4, 6} << "Suppressed  3 feature(s)";
    QTest::newRow("suppress-capitals")
        << "FILLET" << SuppressAction << QList<int>{1, 4, 6} << "Suppressed  3 feature(s)";
    QTest::newRow("unsuppress-part-of-name")
        << "Extrude" << UnsuppressAction << QList<int>{0, 3} << "Unsuppressed  2 feature(s)";
    QTest::newRow("asterisk") << "*" << SuppressAction << QList<int>{4}
                              << "Suppressed  1 feature(s)";
    QTest::newRow("question-mark")
        << "?" << UnsuppressAction << QList<int>{6} << "Unsuppressed  1 feature(s)";
    QTest::newRow("blank-kept") << " Hole" << SuppressAction << QList<int>{5}
                                << "Suppressed  1 feature(s)";
    // Six of the seven features: position 2 has the empty name, which even an empty search does
    // not match.
    QTest::newRow("empty-search-every-named-feature")
        << "" << UnsuppressWDependentsAction << QList<int>{0, 1, 3, 4, 5, 6}
        << "Unsuppressed  6 feature(s)\nand their dependents";
    // "Mounting Hole1" has a digit after "Hole", not a blank, so the trailing blank makes the
    // search fail.
    QTest::newRow("no-match") << "Hole " << SuppressAction << QList<int>{} << "";
    QTest::newRow("no-match-with-dependents")
        << "Chamfer" << UnsuppressWDependentsAction << QList<int>{} << "";
}

void TestApplySuppression::commands()
{
    QFETCH(QString, search);
    QFETCH(QString, action);
    QFETCH(QList<int>, matched);
    QFETCH(QString, message);

    addPart(*m_fake, PartFeatures);
    run(search, action);

    // Compares the whole list, so an extra, missing or reordered call fails the test as well.
    QCOMPARE(m_fake->journal(), walkJournal(PartFeatures, matched, action));
    // Each feature's step on and the next one's name went out together, with a match's
    // selection and edit before them.
    QCOMPARE(m_fake->batches(), PartFeatures.size());
    // An empty message stands for no box at all, not for a box with an empty text. The 0 is the
    // style of a plain box, against 48 for the errors.
    const QList<ShownBox> boxes =
        message.isEmpty() ? QList<ShownBox>{} : QList<ShownBox>{{message, "Complete", 0}};
    QCOMPARE(m_boxes.boxes, boxes);
    // Checked for the rows without a match too, where the command ends without a box or a rebuild.
    QVERIFY(!toolkit::applicationIsBusy());
}

// Takes a snapshot at the moment the box is up, since the finished journal cannot show where the
// box came among the calls.
void TestApplySuppression::boxBeforeRebuild()
{
    addPart(*m_fake, PartFeatures);
    QStringList atBox;
    bool busyAtBox = false;
    // Called from within run(), while the command waits on its box. The hook refers to the locals
    // above, so it must not be called after this function returns.
    m_boxes.onShow = [&] {
        atBox = m_fake->journal();
        busyAtBox = toolkit::applicationIsBusy();
    };
    run(QStringLiteral("Fillet1"), SuppressAction);

    const QStringList all = m_fake->journal();
    QCOMPARE(all.last(), QStringLiteral("Document#1.EditRebuild()"));
    // The box was up after the walk and before the rebuild, with the hourglass still shown.
    QCOMPARE(atBox, all.mid(0, all.size() - 1));
    QVERIFY(busyAtBox);
    QVERIFY(!toolkit::applicationIsBusy());
}

void TestApplySuppression::refusedEditsStillCount()
{
    // The host selects nothing and changes nothing (the features are already suppressed, or the
    // selection fails): every match is counted all the same.
    const Part part = addPart(*m_fake, PartFeatures);
    // A reply of false is an answer, not a failure: it neither ends the walk nor lowers the count.
    m_fake->setReply(part.doc, Member::DocumentSelectByID, false);
    m_fake->setReply(part.doc, Member::DocumentEditSuppress, false);
    run(QStringLiteral("fillet"), SuppressAction);
    QCOMPARE(m_boxes.boxes, QList<ShownBox>({{"Suppressed  3 feature(s)", "Complete", 0}}));
    // The rebuild also follows when no edit took effect, because it depends on the matches and not
    // on the edits' replies.
    QCOMPARE(m_fake->journal().last(), QStringLiteral("Document#1.EditRebuild()"));
}

// The counts are written with LL because Qt Test requires a value to have exactly the type of its
// column.
void TestApplySuppression::messages_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<long long>("count");
    QTest::addColumn<QString>("text");

    QTest::newRow("suppress-one") << SuppressAction << 1LL << "Suppressed  1 feature(s)";
    QTest::newRow("unsuppress-ten") << UnsuppressAction << 10LL << "Unsuppressed  10 feature(s)";
    QTest::newRow("with-dependents-two-lines")
        << UnsuppressWDependentsAction << 2LL << "Unsuppressed  2 feature(s)\nand their dependents";
    // 40000 does not fit a signed 16-bit integer, whose largest value is 32767.
    QTest::newRow("past-16-bits") << SuppressAction << 40000LL << "Suppressed  40000 feature(s)";
}

void TestApplySuppression::messages()
{
    QFETCH(QString, action);
    QFETCH(long long, count);
    QFETCH(QString, text);
    // Calls the text builder directly, so counts can be tested without building parts of that
    // size.
    const QString made = CompletionMessage(action, count);
    // Byte for byte: two blanks before the digits, a line feed alone between the lines.
    QCOMPARE(made.toUtf8(), text.toUtf8());
    QVERIFY(!made.contains(u'\r'));
}

// Runs the same large count through a real walk, so that the counting itself is tested and not
// just the text.
void TestApplySuppression::manyMatchesCountedTruly()
{
    QStringList names;
    for (int i = 0; i < 40000; ++i)
        names << QStringLiteral("Fillet%1").arg(i);
    addPart(*m_fake, names);
    // With journaling on, the walk alone would record four calls per feature (name, selection,
    // edit, step), 160000 entries in all. The next test gets a new host, so this needs no undoing.
    m_fake->setJournaling(false);
    run(QStringLiteral("fillet"), SuppressAction);
    QCOMPARE(m_boxes.boxes, QList<ShownBox>({{"Suppressed  40000 feature(s)", "Complete", 0}}));
    // One batch per feature: selection and edit travel with the step on and cost no batch of their
    // own.
    QCOMPARE(m_fake->batches(), 40000);
}

// The cases in which the command stops before it reaches a feature. Each row's journal shows how
// far it got: to the active document, to its type, or to the first feature.
void TestApplySuppression::refusals_data()
{
    QTest::addColumn<int>("docType"); // 0: no document open
    QTest::addColumn<bool>("features");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<QList<ShownBox>>("boxes");

    // A document of the wrong type is asked nothing beyond its type.
    const QStringList typeAsked = Attach + QStringList{"Document#1.GetType()"};
    const QList<ShownBox> refused = {{"Only Allowed on Parts", "Error", 0}};
    QTest::newRow("no-document") << 0 << false << Attach << QList<ShownBox>{};
    QTest::newRow("assembly") << int(host::DocAssembly) << true << typeAsked << refused;
    QTest::newRow("drawing") << int(host::DocDrawing) << true << typeAsked << refused;
    // A type that is neither part, assembly nor drawing is refused too: the command accepts parts
    // instead of excluding the known others.
    QTest::newRow("unknown-type") << 7 << true << typeAsked << refused;
    // The right type but an empty list: the command ends silently, like a search without a match.
    QTest::newRow("part-without-features")
        << int(host::DocPart) << false << typeAsked + QStringList{"Document#1.FirstFeature()"}
        << QList<ShownBox>{};
}

void TestApplySuppression::refusals()
{
    QFETCH(int, docType);
    QFETCH(bool, features);
    QFETCH(QStringList, journal);
    QFETCH(QList<ShownBox>, boxes);

    // For 0 no document is added, so the host has no active one to answer.
    if (docType != 0) {
        const Part part = addPart(*m_fake, features ? PartFeatures : QStringList{});
        // addPart makes a part, and this reply then overrides its type. The features stay in
        // place, so the refusal is shown on a document that does have something to edit.
        m_fake->setReply(part.doc, Member::DocumentGetType, std::int32_t(docType));
    }
    // The empty search would match each named feature, so only the type check keeps the edits out
    // of the journal.
    run(QString(), SuppressAction);
    QCOMPARE(m_fake->journal(), journal);
    QCOMPARE(m_boxes.boxes, boxes);
    QVERIFY(!toolkit::applicationIsBusy());
}

namespace {

// The points at which the host breaks, from attaching through the reads, the edit, the selection
// and the step to the rebuild. hostFailures() turns each into a broken reply and a matching
// repair.
enum class Fault {
    Unreachable,
    TypeOfWrongKind,
    NameGoneAtSecondMatch,
    EditTimesOut,
    SecondSelectionTimesOut,
    NextTimesOut,
    NextOfWrongKind,
    RebuildFails,
};

} // namespace

// The expected boxes for each fault. An error text is put together from the cause, what was going
// on, how many features had been changed and, for a fault in the walk, the note that nothing was
// rebuilt.
void TestApplySuppression::hostFailures_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QList<ShownBox>>("boxes");

    // 48 is the exclamation style. Details are left out here because the test checks them
    // separately.
    const auto error = [](const QString &text) { return ShownBox{text, "Error", 48}; };
    const QString walking = QStringLiteral(" while the matching features were being suppressed, ");
    QTest::newRow("not-reachable")
        << Fault::Unreachable
        << QList<ShownBox>{error("Tralvex is not running and could not be started.")};
    // The document's type is read before the walk, but a failure there is reported with the same
    // words, with no feature changed.
    QTest::newRow("type-of-wrong-kind")
        << Fault::TypeOfWrongKind
        << QList<ShownBox>{error("Tralvex gave an answer this tool does not understand" + walking +
                                 "before any feature was changed" + NotRebuilt)};
    // The fault sits on the name at position 4, the second match. "Fillet1" at position 1 was
    // edited before, hence 1 feature.
    QTest::newRow("gone-mid-walk")
        << Fault::NameGoneAtSecondMatch
        << QList<ShownBox>{error("Tralvex stopped answering" + walking +
                                 "after 1 feature was changed" + NotRebuilt)};
    // A selection or an edit without an answer in time may still have been carried out.
    QTest::newRow("frozen-at-edit")
        << Fault::EditTimesOut
        << QList<ShownBox>{error("Tralvex did not answer in time" + walking +
                                 "before any other feature was changed. \"Fillet1\" may have "
                                 "been changed" +
                                 NotRebuilt)};
    // The first match is done and counted; the second is named but not counted, since its outcome
    // is unknown.
    QTest::newRow("frozen-at-second-selection")
        << Fault::SecondSelectionTimesOut
        << QList<ShownBox>{error("Tralvex did not answer in time" + walking +
                                 "after 1 feature was changed. \"Fillet*2\" may have been "
                                 "changed as well" +
                                 NotRebuilt)};
    // The step after a feature that did not match changes nothing.
    QTest::newRow("frozen-at-next")
        << Fault::NextTimesOut
        << QList<ShownBox>{error("Tralvex did not answer in time" + walking +
                                 "after 1 feature was changed" + NotRebuilt)};
    // The wrong answer comes from the step after "Fillet1", whose edit went before it and
    // therefore counts.
    QTest::newRow("next-of-wrong-kind")
        << Fault::NextOfWrongKind
        << QList<ShownBox>{error("Tralvex gave an answer this tool does not understand" + walking +
                                 "after 1 feature was changed" + NotRebuilt)};
    // The one row with two boxes: the walk succeeded and was reported, and the rebuild failed only
    // after that box was closed.
    QTest::newRow("rebuild-fails")
        << Fault::RebuildFails
        << QList<ShownBox>{{"Suppressed  3 feature(s)", "Complete", 0},
                           error("Tralvex reported an error while the part was being rebuilt, "
                                 "after 3 features were changed.")};
}

// Runs the command twice per row: once with the fault, comparing the boxes, and once after the
// repair, to show that a failed command leaves nothing behind that spoils the next one.
void TestApplySuppression::hostFailures()
{
    QFETCH(Fault, fault);
    QFETCH(QList<ShownBox>, boxes);

    const Part part = addPart(*m_fake, PartFeatures);
    // Every fault, and how the host is put right again.
    std::function<void()> repair;
    // Each case sets the fault and stores the matching repair, which gives back the reply the part
    // had before. A new fault needs both, since calling an empty repair would throw.
    switch (fault) {
    case Fault::Unreachable:
        m_fake->setUnreachable(true);
        repair = [&] { m_fake->setUnreachable(false); };
        break;
    case Fault::TypeOfWrongKind:
        m_fake->setReply(part.doc, Member::DocumentGetType, QStringLiteral("part"));
        repair = [&] { m_fake->setReply(part.doc, Member::DocumentGetType, host::DocPart); };
        break;
    case Fault::NameGoneAtSecondMatch:
        // Position 4 is "Fillet*2", the second name to match "fillet".
        m_fake->setFailure(part.features[4], Member::FeatureName, HostErrorCode::HostGone);
        repair = [&] { m_fake->setReply(part.features[4], Member::FeatureName, PartFeatures[4]); };
        break;
    case Fault::EditTimesOut:
        m_fake->setFailure(part.doc, Member::DocumentEditSuppress, HostErrorCode::Timeout);
        repair = [&] { m_fake->setReply(part.doc, Member::DocumentEditSuppress, true); };
        break;
    case Fault::SecondSelectionTimesOut:
        // A handler, because setFailure would already fail the first selection. The lambda keeps
        // its own count n: call 1 answers true, call 2 times out, later calls answer true.
        m_fake->setHandler(
            part.doc, Member::DocumentSelectByID,
            [n = 0](const host::Call &call) mutable -> host::HostResult<host::Value> {
                if (++n == 2)
                    return host::HostError::timeout(call);
                return host::Value{true};
            });
        repair = [&] { m_fake->setReply(part.doc, Member::DocumentSelectByID, true); };
        break;
    case Fault::NextTimesOut:
        // Position 2 is the feature with the empty name. It is not edited, so the timeout of its
        // step leaves no feature in doubt and the message names none.
        m_fake->setFailure(part.features[2], Member::FeatureGetNextFeature, HostErrorCode::Timeout);
        repair = [&] {
            m_fake->setReply(part.features[2], Member::FeatureGetNextFeature, part.features[3]);
        };
        break;
    case Fault::NextOfWrongKind:
        // A number where a feature handle is expected: the call succeeds, but its answer cannot be
        // used.
        m_fake->setReply(part.features[1], Member::FeatureGetNextFeature, 2.5);
        repair = [&] {
            m_fake->setReply(part.features[1], Member::FeatureGetNextFeature, part.features[2]);
        };
        break;
    case Fault::RebuildFails:
        m_fake->setFailure(part.doc, Member::DocumentEditRebuild, HostErrorCode::Failed);
        repair = [&] { m_fake->setReply(part.doc, Member::DocumentEditRebuild, true); };
        break;
    }

    run(QStringLiteral("fillet"), SuppressAction);
    // The failed call and the raw text are behind the error box's details.
    QList<ShownBox> shown = m_boxes.boxes;
    QVERIFY(!shown.isEmpty());
    // Only the presence of details is required here; they are then cleared so that the boxes can
    // be compared by text, title and style.
    QVERIFY2(!shown.last().details.isEmpty(), "the error box has details");
    for (ShownBox &b : shown)
        b.details.clear();
    QCOMPARE(shown, boxes);
    QVERIFY(!toolkit::applicationIsBusy());
    // Nothing is rebuilt after a failure in the walk.
    if (fault != Fault::RebuildFails)
        QVERIFY(!m_fake->journal().contains(QStringLiteral("Document#1.EditRebuild()")));

    // Once the host is right again, the next command runs to its end.
    repair();
    // Boxes and journal of the failed run are dropped, so the comparisons below see the second run
    // alone.
    m_boxes.boxes.clear();
    m_fake->clearJournal();
    run(QStringLiteral("fillet"), SuppressAction);
    QCOMPARE(m_boxes.boxes, QList<ShownBox>({{"Suppressed  3 feature(s)", "Complete", 0}}));
    // The full journal, attaching included: the second command starts from the beginning and does
    // not pick up where the first one stopped.
    QCOMPARE(m_fake->journal(), walkJournal(PartFeatures, {1, 4, 6}, SuppressAction));
}

// Each row bends one link backwards, so that the list never reaches its null end. The rows differ
// in where the circle closes and in how many matches were edited by then.
void TestApplySuppression::featureListInACircle_data()
{
    QTest::addColumn<int>("from");          // the feature whose next one came before
    QTest::addColumn<int>("to");            // the one it answers
    QTest::addColumn<QList<int>>("edited"); // the matching features edited before the stop
    QTest::addColumn<QString>("text");

    const QString stopped = QStringLiteral(" comes again in the list of features Tralvex "
                                           "answered, so the walk would never end; it stopped ");
    // From the last feature back to the first: every feature walked once, none edited twice.
    QTest::newRow("last-to-first")
        << 6 << 0 << QList<int>{1, 4, 6}
        << "The feature \"Boss-Extrude1\"" + stopped + "after 3 features were changed" + NotRebuilt;
    // "Cut-Extrude1" leads back to "Fillet1", a match. It must not be selected or edited a second
    // time, so the count stays at 1.
    QTest::newRow("back-to-a-match")
        << 3 << 1 << QList<int>{1}
        << "The feature \"Fillet1\"" + stopped + "after 1 feature was changed" + NotRebuilt;
    // A feature that is its own next one, before any match.
    QTest::newRow("its-own-next") << 0 << 0 << QList<int>{}
                                  << "The feature \"Boss-Extrude1\"" + stopped +
                                         "before any feature was changed" + NotRebuilt;
}

void TestApplySuppression::featureListInACircle()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QList<int>, edited);
    QFETCH(QString, text);

    const Part part = addPart(*m_fake, PartFeatures);
    // Replaces the link addPart set; the other links stay, and features after the bent one are
    // never reached.
    m_fake->setReply(part.features[from], Member::FeatureGetNextFeature, part.features[to]);
    run(QStringLiteral("fillet"), SuppressAction);

    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].text, text);
    QCOMPARE(m_boxes.boxes[0].title, QStringLiteral("Error"));
    QCOMPARE(m_boxes.boxes[0].style, 48);
    // The details number the features from 1, as the journal does: for the row from 6 to 0 they
    // say that Feature#7 answered Feature#1.
    QCOMPARE(m_boxes.boxes[0].details,
             QStringLiteral("Call: Feature#%1.GetNextFeature\nanswered Feature#%2, which came "
                            "before")
                 .arg(from + 1)
                 .arg(to + 1));
    // The walk up to the repeated feature, its name read with the step, and no rebuild.
    QStringList expected = walkJournal(PartFeatures.mid(0, from + 1), edited, SuppressAction);
    // walkJournal() ends with the rebuild when something matched, but a walk that is stopped must
    // not rebuild.
    expected.removeAll(QStringLiteral("Document#1.EditRebuild()"));
    // For the feature that is its own next one the journal thus ends with Feature#1.Name(),
    // Feature#1.GetNextFeature(), Feature#1.Name().
    expected << QStringLiteral("Feature#%1.Name()").arg(to + 1);
    QCOMPARE(m_fake->journal(), expected);
    QVERIFY(!toolkit::applicationIsBusy());
}

// Supplies main() with the application object and runs the slots. The class is declared in this
// source file, so its moc output has to be included after it.
QTEST_MAIN(TestApplySuppression)
#include "tst_applysuppression.moc"
