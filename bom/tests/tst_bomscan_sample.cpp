// The scan of the sample assembly served by the stand-in host's model, in-process.
#include "scannow.h"
#include "simtransport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace bom;

namespace {

// Collects message texts instead of displaying them, so nothing waits for a user. show() itself
// fails nothing; the test compares the collected list with an empty one after the scan.
class FailOnBox : public MessageBoxes
{
  public:
    void show(const QString &text, const QString &, toolkit::MessageStyle) override
    {
        shown << text;
    }
    QStringList shown;
};

// Returns a marker when the file cannot be opened, so a missing file compares differently from an
// empty one.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestBomScanSample : public QObject
{
    Q_OBJECT

  private slots:
    void sampleAssembly_data();
    void sampleAssembly();
};

void TestBomScanSample::sampleAssembly_data()
{
    // Column names and types must match the QFETCH calls in sampleAssembly().
    QTest::addColumn<int>("form");
    QTest::addColumn<int>("useFull");
    QTest::addColumn<QString>("goldenFile");
    QTest::newRow("indented-short") << 0 << 0 << "gearbox_bom_short.txt";
    QTest::newRow("indented-full") << 0 << 1 << "gearbox_bom_full.txt";
    QTest::newRow("csv-short") << 1 << 0 << "gearbox_csv_short.txt";
    QTest::newRow("csv-full") << 1 << 1 << "gearbox_csv_full.txt";
    // Shares its golden file with indented-short: the screen text, as UTF-8, must equal that file
    // byte for byte.
    QTest::newRow("screen-short") << 2 << 0 << "gearbox_bom_short.txt";
}

void TestBomScanSample::sampleAssembly()
{
    QFETCH(int, form);
    QFETCH(int, useFull);
    QFETCH(QString, goldenFile);
    // Declared before the model, so both directories outlive it and are removed when the row ends.
    QTemporaryDir drive, out;
    sim::SimHost model(drive.path());
    QCOMPARE(model.open(QStringLiteral(TRALVEX_SOURCE_DIR "/sim/samples/Gearbox.TRXASM")),
             QString());
    auto transport = std::make_shared<sim::SimTransport>(model);

    BomState state;
    FailOnBox boxes;
    QVERIFY(state.output.BeginOutput(std::int16_t(form), out.path(), boxes));
    state.scan.RunBom(state.output.OutputMode, transport, boxes, useFull);
    QVERIFY(state.output.EndOutput(boxes));
    // Checked after EndOutput so that boxes raised while beginning, scanning or ending all count.
    QCOMPARE(boxes.shown, QStringList());
    QVERIFY(state.scan.ScanDone);
    // A screen preview is compared from memory; other forms are read back from the path in
    // OutputTarget.
    const QByteArray got = form == ScreenPreview ? state.output.ScreenText.toUtf8()
                                                 : readFile(state.output.OutputTarget);
    QCOMPARE(got, readFile(QStringLiteral(TRALVEX_TEST_DATA_DIR "/golden/") + goldenFile));
}

QTEST_GUILESS_MAIN(TestBomScanSample)
#include "tst_bomscan_sample.moc"
