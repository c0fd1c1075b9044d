// Recovery files: unsaved changes kept when a host ends and reopened by the next one, never
// over the user's files; files that cannot be reopened are reported and left alone.
#include "document.h"
#include "members.h"
#include "recovery.h"
#include "simhost.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace sim;
using host::Call;
using host::CallKind;
using host::Handle;
using host::Member;
using host::Value;

namespace {

// Paths as the host sees them; local() turns each into the file under the test's own root.
const QString Drawing = QStringLiteral("C:\\tralvex\\samples\\Bracket.TRXDRW");
const QString Part = QStringLiteral("C:\\tralvex\\samples\\Bracket.TRXMOD");
const QString Assembly = QStringLiteral("C:\\tralvex\\samples\\Gearbox.TRXASM");

// A file that cannot be opened gives "<missing>", so a lost file does not compare equal to an
// empty one.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

// All tests but skipped() have one host follow another: a SimHost in an inner block edits, keeps
// its unsaved changes and is destroyed at the closing brace, then a second one on the same root
// recovers them. The files under that root are what passes between the two.
class TestRecovery : public QObject
{
    Q_OBJECT

  private slots:
    void init();

    void keptAndReopened();
    void savedOrClosedLeaveNothing();
    void discardReadsTheFileAgain();
    void skipped_data();
    void skipped();

  private:
    QString root() const { return m_root->path(); }
    QString local(const QString &hostPath) const { return resolveHostPath(hostPath, root()); }
    QString folder() const { return recoveryFolder(root()); }
    QStringList recoveryFiles() const { return QDir(folder()).entryList(QDir::Files); }
    // A refused call comes back as a default Value without a message; the tests see it by the
    // missing effect.
    Value call(SimHost &host, const char *path, Member member, QList<Value> args = {})
    {
        const auto r = host.invoke(Call{Handle(path), member, std::move(args), CallKind::Method});
        return r ? *r : Value();
    }
    // A line on the drawing (document 1) and Fillet1 suppressed on the part (document 2).
    void edit(SimHost &host)
    {
        // Documents are numbered in the order of opening, so the caller must open the drawing
        // first and the part second in a new host.
        call(host, "/Document/1", Member::DocumentCreateLineVB, {0.1, 0.2, 0.0, 0.3, 0.4, 0.0});
        call(host, "/Document/2", Member::DocumentSelectByID,
             {QStringLiteral("Fillet1"), QStringLiteral("BODYFEATURE"), 0.0, 0.0, 0.0});
        // Acts on the selection, so the call above must come first.
        call(host, "/Document/2", Member::DocumentEditSuppress);
    }

    std::unique_ptr<QTemporaryDir> m_root;
};

void TestRecovery::init()
{
    // Replacing the pointer deletes the directory of the test before, so each test, and each row
    // of skipped(), starts with untouched samples.
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    // The answer is an error text; empty means success, as with open(), saveByTitle() and
    // discard().
    QCOMPARE(installSamples(QStringLiteral(TRALVEX_SIM_SAMPLES_SOURCE), root()), QString());
}

void TestRecovery::keptAndReopened()
{
    // Read before the host opens, to show later that keepUnsaved() left these two files alone.
    const QByteArray drawingBefore = bytesOf(local(Drawing));
    const QByteArray partBefore = bytesOf(local(Part));
    {
        SimHost host(root());
        for (const QString &doc : {Drawing, Part, Assembly})
            QCOMPARE(host.open(doc), QString());
        edit(host);
        const QStringList said = host.keepUnsaved();
        QCOMPARE(said.size(), 2); // the assembly holds no changes
        QVERIFY2(
            said[0].startsWith(QStringLiteral("kept the unsaved changes of Bracket.TRXDRW in ") +
                               folder() + QLatin1Char('/')),
            qPrintable(said[0]));
        QVERIFY(said[1].contains(QStringLiteral("Bracket.TRXMOD")));
    }
    QCOMPARE(recoveryFiles().size(), 2);
    // The mask picks out the read bit for other users, which must not be set on the folder.
    QCOMPARE(QFileInfo(folder()).permissions() & QFile::ReadOther, QFile::Permissions());
    // The user's files are as they were.
    QCOMPARE(bytesOf(local(Drawing)), drawingBefore);
    QCOMPARE(bytesOf(local(Part)), partBefore);

    SimHost next(root());
    const QStringList said = next.recover();
    QCOMPARE(said.size(), 2);
    QVERIFY2(said[0].startsWith(QStringLiteral("reopened Bracket.TRXDRW")), qPrintable(said[0]));
    const QString drawingFile = QFileInfo(local(Drawing)).canonicalFilePath();
    const QString partFile = QFileInfo(local(Part)).canonicalFilePath();
    // The star marks the active document. The assembly was opened last in the first host, but
    // without changes it is not reopened, so the part, reopened last, has the star.
    QCOMPARE(
        next.documents(),
        (QStringList{
            QStringLiteral("  Bracket.TRXDRW\tdrawing\t%1\trecovered, unsaved").arg(drawingFile),
            QStringLiteral("* Bracket.TRXMOD\tpart\t%1\trecovered, unsaved").arg(partFile)}));
    QCOMPARE(next.recovered().size(), 2);
    QCOMPARE(next.entities(QStringLiteral("Bracket.TRXDRW")).last(),
             QStringLiteral("line 0.1 0.2 0 0.3 0.4 0"));
    QVERIFY(next.features(QStringLiteral("Bracket.TRXMOD"))
                .contains(QStringLiteral("Fillet1\tBODYFEATURE\tsuppressed")));

    // Opening the same file again finds the recovered document, with its changes.
    QCOMPARE(next.open(Drawing), QString());
    QCOMPARE(next.documents().size(), 2);
    QVERIFY(next.documents().first().startsWith(QStringLiteral("* Bracket.TRXDRW")));

    // Save writes the changes to the document's own file; its recovery file goes.
    QCOMPARE(next.saveByTitle(QStringLiteral("Bracket.TRXDRW")), QString());
    QVERIFY(bytesOf(local(Drawing)).contains("\"start\": [0.1, 0.2, 0], \"end\": [0.3, 0.4, 0]"));
    QCOMPARE(recoveryFiles().size(), 1);
    // The fourth column is gone with the save, and the star has moved because open() made the
    // drawing active.
    QCOMPARE(next.documents().first(),
             QStringLiteral("* Bracket.TRXDRW\tdrawing\t%1").arg(drawingFile));
    // Each line gives the title, the document's own file and its recovery file, divided by tabs.
    QCOMPARE(next.recovered(), QStringList{QStringLiteral("Bracket.TRXMOD\t%1\t%2")
                                               .arg(partFile, folder() + QLatin1Char('/') +
                                                                  recoveryFiles().first())});

    // The Save member of a tool does the same.
    const auto doc = next.invoke(Call{Handle("/Application"),
                                      Member::ApplicationActivateDoc,
                                      {QStringLiteral("Bracket.TRXMOD")},
                                      CallKind::Method});
    // Checked before the dereference below: QVERIFY leaves the test on failure.
    QVERIFY(doc);
    call(next, std::get<Handle>(*doc).path().constData(), Member::DocumentSave);
    QCOMPARE(recoveryFiles(), QStringList());
    QVERIFY(
        bytesOf(local(Part))
            .contains("{\"name\": \"Fillet1\", \"type\": \"BODYFEATURE\", \"suppressed\": true"));
    // A third host finds nothing to reopen once both documents are saved.
    QCOMPARE(SimHost(root()).recover(), QStringList());
}

void TestRecovery::savedOrClosedLeaveNothing()
{
    {
        SimHost host(root());
        for (const QString &doc : {Drawing, Part})
            QCOMPARE(host.open(doc), QString());
        edit(host);
        QVERIFY(host.keepUnsaved().size() == 2);
    }
    SimHost next(root());
    QCOMPARE(next.recover().size(), 2);
    // Closed unsaved, as any document: the changes go with it.
    QVERIFY(next.close(QStringLiteral("Bracket.TRXDRW")));
    QCOMPARE(next.saveByTitle(QStringLiteral("Bracket.TRXMOD")), QString());
    // One document was closed and one saved; either way its recovery file is removed.
    QCOMPARE(recoveryFiles(), QStringList());
    // Nothing unsaved: nothing to keep.
    QCOMPARE(next.keepUnsaved(), QStringList());
    QCOMPARE(recoveryFiles(), QStringList());
}

void TestRecovery::discardReadsTheFileAgain()
{
    {
        SimHost host(root());
        for (const QString &doc : {Drawing, Part})
            QCOMPARE(host.open(doc), QString());
        edit(host);
        host.keepUnsaved();
    }
    SimHost next(root());
    next.recover();
    // Makes the active document one that is not discarded, so that the check on activeDocument()
    // below can tell.
    QCOMPARE(next.open(Assembly), QString());

    // Given in small letters: titles match without regard to case.
    QCOMPARE(next.discard(QStringLiteral("bracket.trxdrw")), QString());
    // Read again from its file, without the changes; the active document stays active.
    QCOMPARE(next.entities(QStringLiteral("Bracket.TRXDRW")).size(), 6); // as shipped
    QVERIFY(next.documents().contains(QStringLiteral("  Bracket.TRXDRW\tdrawing\t%1")
                                          .arg(QFileInfo(local(Drawing)).canonicalFilePath())));
    QCOMPARE(next.activeDocument()->title, QStringLiteral("Gearbox.TRXASM"));
    // Only the part's recovery file is left; discard() removed the drawing's.
    QCOMPARE(recoveryFiles().size(), 1);
    QCOMPARE(next.recovered().size(), 1);

    // The drawing is still open, but as an ordinary document, so a second discard is refused.
    QCOMPARE(next.discard(QStringLiteral("Bracket.TRXDRW")),
             QStringLiteral("no recovered document is titled Bracket.TRXDRW"));
    QCOMPARE(next.discard(QStringLiteral("Gearbox.TRXASM")),
             QStringLiteral("no recovered document is titled Gearbox.TRXASM"));
}

void TestRecovery::skipped_data()
{
    QTest::addColumn<QString>("name");     // in the recovery folder
    QTest::addColumn<QByteArray>("bytes"); // %1 stands for the part's file
    QTest::addColumn<bool>("removePart");
    QTest::addColumn<QString>("said"); // a piece of the report, after the file's path

    const QByteArray part = "{\n  \"type\": \"part\"\n}\n";
    QTest::newRow("first-line-not-a-header")
        << "0011223344556677-Bracket.TRXMOD" << QByteArray("garbage\n") + part << false
        << ": not a recovery file (its first line does not name the document's file)";
    QTest::newRow("empty") << "0011223344556677-Bracket.TRXMOD" << QByteArray() << false
                           << ": not a recovery file";
    QTest::newRow("document-text-broken")
        << "0011223344556677-Bracket.TRXMOD"
        << QByteArray("{\"recoveryOf\": \"%1\", \"position\": 0}\n{\n  \"type\": part\n}\n")
        << false << ":3:";
    // Only the colon after the path is compared, so the place of the error is left open.
    QTest::newRow("cut-short") << "0011223344556677-Bracket.TRXMOD"
                               << QByteArray("{\"recoveryOf\": \"%1\", \"position\": 0}\n{\n  "
                                             "\"type\": \"part\",\n  \"features\": [")
                               << false << ":";
    // The name and the text agree on a drawing; it is the header that names the part's file, and
    // the text is judged against that.
    QTest::newRow("other-kind-of-document")
        << "0011223344556677-Bracket.TRXDRW"
        << QByteArray("{\"recoveryOf\": \"%1\"}\n{\"type\": \"drawing\"}\n") << false
        << ": holds a drawing, which ";
    QTest::newRow("document-deleted")
        << "0011223344556677-Bracket.TRXMOD" << QByteArray("{\"recoveryOf\": \"%1\"}\n") + part
        << true << ": holds the unsaved changes of ";
}

void TestRecovery::skipped()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, removePart);
    QFETCH(QString, said);
    QVERIFY(QDir().mkpath(folder()));
    const QString file = folder() + QLatin1Char('/') + name;
    // Must come before the part is removed: canonicalFilePath() is empty for a file that does not
    // exist. The replacement changes the local copy, which later serves to check that the file
    // stayed as written.
    bytes.replace("%1", QFile::encodeName(QFileInfo(local(Part)).canonicalFilePath()));
    QVERIFY(writeBytes(file, bytes));
    if (removePart)
        QVERIFY(QFile::remove(local(Part)));

    SimHost host(root());
    const QStringList report = host.recover();
    QCOMPARE(report.size(), 1);
    QVERIFY2(report[0].startsWith(file + said), qPrintable(report[0]));
    QVERIFY2(report[0].endsWith(QStringLiteral("; skipped, the file stays")),
             qPrintable(report[0]));
    // A skipped file opens nothing, not even an empty document.
    QCOMPARE(host.documents(), QStringList());
    QCOMPARE(bytesOf(file), bytes);
    // The host goes on as usual.
    QCOMPARE(host.open(Assembly), QString());
}

QTEST_GUILESS_MAIN(TestRecovery)
#include "tst_recovery.moc"
