// The BOM window against the real tralvex-sim on a private bus: the sample assembly in each form.
#include "bomform.h"
#include "bomwindow.h"
#include "e2e_support.h"
#include "hostconnection.h"
#include "testbus.h"
#include "testing/recordingboxes.h"

#include "textbox.h"
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace bom;
using e2e::readFile;
using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

namespace {

bool matchesGolden(const QByteArray &actual, const QString &name)
{
    return e2e::matchesGolden(actual, QStringLiteral(BOM_GOLDEN_DIR), name);
}

} // namespace

class TestBomE2E : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void sampleAssembly_data();
    void sampleAssembly();
    void partRefusedAfterPreview();
    void wideAssemblyOnBothPaths_data();
    void wideAssemblyOnBothPaths();
    void largeAssemblyKeepsWindowPainted();
    void hostKilledMidScan();
    void hostStopped_data();
    void hostStopped();

  private:
    // Opens and activates an assembly of 40 sub-assemblies of 2,500 parts each: long enough for
    // progress to show.
    bool openLargeAssembly();
    template <typename T> T *control(const QString &name) const
    {
        return m_form->findChild<T *>(name);
    }
    void scan(int option) { e2e::scanWith(m_form.get(), option); }

    e2e::TestBus m_bus;
    QTemporaryDir m_dir;
    QTemporaryDir m_docs;
    QString m_cwd;
    RecordingBoxes m_boxes;
    std::unique_ptr<BOMForm> m_form;
};

void TestBomE2E::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir::setCurrent(m_dir.path()));
    m_cwd = QDir::currentPath();
    QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
    QVERIFY2(m_bus.startHost({e2e::TestBus::sample(QStringLiteral("Bracket.TRXMOD")),
                              e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
             qPrintable(m_bus.error()));
}

void TestBomE2E::init()
{
    QVERIFY(m_bus.activate(QStringLiteral("Gearbox.TRXASM")));
    m_boxes = RecordingBoxes();
    // A new window per test, as a new run of the program: fresh module state.
    m_form = std::make_unique<BOMForm>(host::connectToHost(), &m_boxes);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestBomE2E::cleanup()
{
    m_form.reset();
    e2e::removeBomFiles();
}

void TestBomE2E::cleanupTestCase()
{
    QVERIFY2(m_bus.stopClean(), qPrintable(m_bus.diagnostics()));
}

void TestBomE2E::sampleAssembly_data()
{
    QTest::addColumn<int>("option");
    QTest::addColumn<bool>("fullNames");
    QTest::addColumn<QString>("file");   // written by the scan, "" for the preview
    QTest::addColumn<QString>("golden"); // what it must hold, byte for byte

    QTest::newRow("indented") << 0 << false << "bom.txt"
                              << "gearbox_bom_short.txt";
    QTest::newRow("indented-full-names") << 0 << true << "bom.txt"
                                         << "gearbox_bom_full.txt";
    QTest::newRow("csv") << 1 << false << "csv.txt"
                         << "gearbox_csv_short.txt";
    QTest::newRow("csv-full-names") << 1 << true << "csv.txt"
                                    << "gearbox_csv_full.txt";
    // The preview is the indented file's text: same golden file.
    QTest::newRow("preview") << 2 << false << ""
                             << "gearbox_bom_short.txt";
    QTest::newRow("preview-full-names") << 2 << true << ""
                                        << "gearbox_bom_full.txt";
}

void TestBomE2E::sampleAssembly()
{
    QFETCH(int, option);
    QFETCH(bool, fullNames);
    QFETCH(QString, file);
    QFETCH(QString, golden);

    if (fullNames)
        QTest::mouseClick(m_form->findChild<QWidget *>(QStringLiteral("useFullComponentName")),
                          Qt::LeftButton);
    scan(option);

    const QString target = file.isEmpty() ? QStringLiteral("Screen") : m_cwd + u'/' + file;
    QCOMPARE(m_boxes.boxes, QList<ShownBox>({{target + " Output Complete", "BOM", 0}}));
    const QString shown = control<TextBox>(QStringLiteral("Text1"))->toPlainText();
    if (file.isEmpty()) {
        const QString preview = m_form->state().output.ScreenText;
        QVERIFY(matchesGolden(preview.toLatin1(), golden));
        QCOMPARE(shown, QString(preview).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        QVERIFY(!QFile::exists(QStringLiteral("bom.txt")));
    } else {
        QVERIFY(matchesGolden(readFile(file), golden));
        QCOMPARE(shown, QStringLiteral("Outputting to ") + target);
    }

    // The host saw the scan's calls in order: the document, then Name and GetChildren for each
    // of the 24 components.
    const QStringList journal = m_bus.journal();
    const QStringList last =
        journal.mid(journal.lastIndexOf(QStringLiteral("Application.ActiveDoc")));
    QCOMPARE(last.size(), 5 + 2 * 24);
    QCOMPARE(last.mid(1, 4), QStringList({"Document#2.GetTitle()", "Document#2.GetType()",
                                          "Document#2.GetActiveConfiguration()",
                                          "Configuration#1.GetRootComponent()"}));
    for (qsizetype i = 5; i + 1 < last.size(); i += 2) {
        QVERIFY2(last[i].endsWith(".Name()"), qPrintable(last[i]));
        QCOMPARE(last[i + 1], QString(last[i]).replace(".Name()", ".GetChildren()"));
    }
}

void TestBomE2E::partRefusedAfterPreview()
{
    scan(2);
    const QString preview = m_form->state().output.ScreenText;
    QVERIFY(preview.startsWith(QStringLiteral("ASSEMBLY NAME: ")));

    QVERIFY(m_bus.activate(QStringLiteral("Bracket.TRXMOD")));
    scan(2);
    QCOMPARE(m_boxes.boxes.size(), 2);
    QCOMPARE(m_boxes.boxes[1],
             ShownBox({QStringLiteral("This program only works with assemblies."), "BOM", 48}));
    QCOMPARE(control<TextBox>(QStringLiteral("Text1"))->toPlainText(),
             QString(preview).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void TestBomE2E::wideAssemblyOnBothPaths_data()
{
    QTest::addColumn<bool>("frames");
    QTest::newRow("frames") << true;
    QTest::newRow("bus") << false;
}

void TestBomE2E::wideAssemblyOnBothPaths()
{
    QFETCH(bool, frames);
    // More children under one component than one message asks for, the first and the last with
    // children of their own: their lines still follow their parent's, in the host's order.
    constexpr int Parts = 3000;
    QByteArray json = "{\"type\": \"assembly\", \"root\": {\"name\": \"Wide\", \"children\": [";
    QByteArray expected = " 0,Wide\r\n";
    for (int p = 0; p < Parts; ++p) {
        const QByteArray name = "Wide/Part-" + QByteArray::number(p);
        json += (p ? ", {\"name\": \"" : "{\"name\": \"") + name + '"';
        expected += " 1," + name.mid(5) + "\r\n";
        if (p == 0 || p == Parts - 1) {
            json += ", \"children\": [{\"name\": \"" + name + "/Pin-a\"}, {\"name\": \"" + name +
                    "/Pin-b\"}]";
            expected += " 2,Pin-a\r\n 2,Pin-b\r\n";
        }
        json += '}';
    }
    json += "]}}";
    const QString path = m_docs.filePath(QStringLiteral("Wide.TRXASM"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(json), json.size());
    file.close();
    QCOMPARE(m_bus.open(path), QString());

    auto transport = e2e::dbusTransport(frames);
    m_form = std::make_unique<BOMForm>(transport, &m_boxes);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    scan(1);
    QCOMPARE(transport->usesFrames(), frames);

    const QString target = m_cwd + QStringLiteral("/csv.txt");
    QCOMPARE(m_boxes.boxes, QList<ShownBox>({{target + " Output Complete", "BOM", 0}}));
    QCOMPARE(readFile(QStringLiteral("csv.txt")), expected);
    // Every component got Name, then GetChildren, and nothing else reached the host.
    const QStringList journal = m_bus.journal();
    const QStringList walk = journal.mid(
        journal.lastIndexOf(QRegularExpression(QStringLiteral(".*\\.GetRootComponent\\(\\)"))) + 1);
    QCOMPARE(walk.size(), 2 * (1 + Parts + 4));
    for (qsizetype i = 0; i + 1 < walk.size(); i += 2) {
        QVERIFY2(walk[i].endsWith(".Name()"), qPrintable(walk[i]));
        QCOMPARE(walk[i + 1], QString(walk[i]).replace(".Name()", ".GetChildren()"));
    }
}

namespace {

// Watches the window during a scan: the titles it bore and the paints of the text box.
class ScanWatcher : public QObject
{
  public:
    ScanWatcher(BOMForm *form, QWidget *textView) : m_form(form), m_textView(textView)
    {
        form->installEventFilter(this);
        textView->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_form->scanning())
            return false;
        if (watched == m_form && event->type() == QEvent::WindowTitleChange)
            titles << m_form->windowTitle();
        if (watched == m_textView && event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    QStringList titles;
    int paints = 0;

  private:
    BOMForm *m_form;
    QWidget *m_textView;
};

} // namespace

namespace {
// Large enough that the walk runs for several of the window's repaint intervals: 100,041
// components.
constexpr int LargeLines = 40;
constexpr int LargePartsPerLine = 2500;
constexpr long long LargeComponents = 1 + LargeLines + LargeLines * LargePartsPerLine;
} // namespace

bool TestBomE2E::openLargeAssembly()
{
    QByteArray json = "{\"type\": \"assembly\", \"root\": {\"name\": \"Plant\", \"children\": [";
    for (int s = 0; s < LargeLines; ++s) {
        json += (s ? ", " : "") + QByteArray("{\"name\": \"Plant/Line-") + QByteArray::number(s) +
                "\", \"children\": [";
        for (int p = 0; p < LargePartsPerLine; ++p)
            json += (p ? ", " : "") + QByteArray("{\"name\": \"Plant/Line/Part-") +
                    QByteArray::number(p) + "\"}";
        json += "]}";
    }
    json += "]}}";
    const QString path = m_docs.filePath(QStringLiteral("Plant.TRXASM"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size())
        return false;
    file.close();
    const QString refused = m_bus.open(path);
    if (!refused.isEmpty())
        qWarning("%s", qPrintable(refused));
    return refused.isEmpty();
}

void TestBomE2E::largeAssemblyKeepsWindowPainted()
{
    QVERIFY(openLargeAssembly());

    auto *text = control<TextBox>(QStringLiteral("Text1"));
    ScanWatcher watcher(m_form.get(), text->viewport());
    QElapsedTimer timer;
    timer.start();
    scan(2);
    qDebug("the scan of %lld components took %lld ms", LargeComponents, timer.elapsed());

    QCOMPARE(m_boxes.boxes, QList<ShownBox>({{"Screen Output Complete", "BOM", 0}}));
    QCOMPARE(m_form->state().output.ScreenText.count(QStringLiteral("\r\n")), 3 + LargeComponents);
    // The "Outputting to" line was painted while the walk went on, and the count was shown.
    QVERIFY(watcher.paints > 0);
    QVERIFY2(!watcher.titles.isEmpty(), "no progress was shown");
    // The last change puts the caption back as the scan ends.
    QCOMPARE(watcher.titles.takeLast(), QStringLiteral("BOM Wizard"));
    for (const QString &title : watcher.titles)
        QVERIFY2(title.startsWith(QStringLiteral("BOM Wizard - ")) &&
                     title.endsWith(QStringLiteral(" components")),
                 qPrintable(title));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("BOM Wizard"));
    QVERIFY(m_bus.activate(QStringLiteral("Gearbox.TRXASM")));
}

namespace {

// Sends the host a signal when the window first shows progress: the walk is under way and the
// file has been written to.
class SignalAtProgress : public QObject
{
  public:
    SignalAtProgress(BOMForm *form, qint64 pid, int signal)
        : m_form(form), m_pid(pid), m_signal(signal)
    {
        form->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WindowTitleChange) {
            const QString title = m_form->windowTitle();
            titles << title;
            if (!sent && title.endsWith(QStringLiteral(" components"))) {
                sent = true;
                ::kill(pid_t(m_pid), m_signal);
            }
        }
        return false;
    }
    bool sent = false;
    QStringList titles;

  private:
    BOMForm *m_form;
    qint64 m_pid;
    int m_signal;
};

// "Tralvex stopped answering while the bill of materials was being read, after 2,048
// components. /tmp/x/bom.txt has been left empty." with the count and the path captured.
QRegularExpression failureSentence(const QString &whatHappened, const QString &path)
{
    return QRegularExpression(
        QStringLiteral("^%1 while the bill of materials was being read, after ([0-9,]+) "
                       "components\\. %2 has been left empty\\.$")
            .arg(QRegularExpression::escape(whatHappened), QRegularExpression::escape(path)));
}

} // namespace

void TestBomE2E::hostKilledMidScan()
{
    QVERIFY(openLargeAssembly());
    const qint64 pid = m_bus.hostPid();
    QVERIFY(pid > 0);
    const QString socket =
        m_bus.runtimeDir() + QStringLiteral("/tralvex-sim/automation-%1.sock").arg(pid);
    QVERIFY(QFile::exists(socket));

    SignalAtProgress killer(m_form.get(), pid, SIGKILL);
    scan(0);
    QVERIFY2(killer.sent, "the scan ended before it showed progress");

    // The file holds nothing that could pass for a whole bill, and the box says so.
    const QString path = m_cwd + QStringLiteral("/bom.txt");
    QCOMPARE(readFile(path), QByteArray());
    QCOMPARE(m_boxes.boxes.size(), 1);
    const ShownBox box = m_boxes.boxes[0];
    QCOMPARE(box.title, QStringLiteral("BOM"));
    QCOMPARE(box.style, 48);
    const QRegularExpressionMatch m =
        failureSentence(QStringLiteral("Tralvex stopped answering"), path).match(box.text);
    QVERIFY2(m.hasMatch(), qPrintable(box.text));
    QVERIFY(QString(m.captured(1)).remove(u',').toLongLong() >= 512);
    QVERIFY2(box.details.startsWith(QStringLiteral("Call: Component#")), qPrintable(box.details));
    QVERIFY(!m_form->state().scan.ScanDone);
    QCOMPARE(m_form->windowTitle(), QStringLiteral("BOM Wizard"));

    // A new host removes the socket the killed one left, and the same window scans again.
    QVERIFY(m_bus.waitHostGone());
    // Collects the killed process, so that starting the next one does not find it running.
    m_bus.hostProcess()->waitForFinished(5000);
    QCOMPARE(m_bus.hostProcess()->state(), QProcess::NotRunning);
    QVERIFY(QFile::exists(socket));
    QVERIFY2(m_bus.startHost({e2e::TestBus::sample(QStringLiteral("Bracket.TRXMOD")),
                              e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM"))}),
             qPrintable(m_bus.error()));
    QVERIFY(!QFile::exists(socket));
    QVERIFY(m_bus.activate(QStringLiteral("Gearbox.TRXASM")));
    scan(0);
    QCOMPARE(m_boxes.boxes.size(), 2);
    QCOMPARE(m_boxes.boxes[1], ShownBox({path + " Output Complete", "BOM", 0}));
    QVERIFY(matchesGolden(readFile(path), QStringLiteral("gearbox_bom_short.txt")));
}

void TestBomE2E::hostStopped_data()
{
    QTest::addColumn<bool>("midScan"); // stopped once the walk shows progress, or before the scan
    QTest::addColumn<QString>("sentence");

    QTest::newRow("mid-scan") << true
                              << QStringLiteral("^Tralvex did not answer in time while the bill "
                                                "of materials was being read, after [0-9,]+ "
                                                "components\\. %1 has been left empty\\.$");
    // The attach itself waits: the host holds its name but does not answer.
    QTest::newRow("before-scan") << false
                                 << QStringLiteral("^Tralvex did not answer in time while the bill "
                                                   "of materials was being read\\. %1 has been "
                                                   "left empty\\.$");
}

void TestBomE2E::hostStopped()
{
    QFETCH(bool, midScan);
    QFETCH(QString, sentence);

    // A short bound, so that the test does not wait the usual 30 seconds.
    auto transport = e2e::dbusTransport(true, std::chrono::milliseconds(2500));
    m_form = std::make_unique<BOMForm>(transport, &m_boxes);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(openLargeAssembly());
    const qint64 pid = m_bus.hostPid();
    QVERIFY(pid > 0);

    auto *text = control<TextBox>(QStringLiteral("Text1"));
    ScanWatcher watcher(m_form.get(), text->viewport());
    SignalAtProgress stopper(m_form.get(), pid, SIGSTOP);
    if (!midScan) {
        ::kill(pid_t(pid), SIGSTOP);
        stopper.sent = true;
    }
    // While the host is stopped the window goes on taking timer and paint events.
    int ticksWhileStopped = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] {
        if (stopper.sent && m_form->scanning()) {
            ++ticksWhileStopped;
            text->viewport()->update();
        }
    });
    ticker.start(50);
    scan(0);
    ::kill(pid_t(pid), SIGCONT);
    ticker.stop();
    QVERIFY2(stopper.sent, "the scan ended before it showed progress");

    QVERIFY2(ticksWhileStopped >= 10, qPrintable(QString::number(ticksWhileStopped)));
    QVERIFY(watcher.paints > 0);
    QVERIFY2(stopper.titles.contains(QStringLiteral("BOM Wizard - Tralvex is not answering")),
             qPrintable(stopper.titles.join(u'|')));
    const QString path = m_cwd + QStringLiteral("/bom.txt");
    QCOMPARE(m_boxes.boxes.size(), 1);
    QVERIFY2(QRegularExpression(sentence.arg(QRegularExpression::escape(path)))
                 .match(m_boxes.boxes[0].text)
                 .hasMatch(),
             qPrintable(m_boxes.boxes[0].text));
    QCOMPARE(m_boxes.boxes[0].style, 48);
    QCOMPARE(readFile(path), QByteArray());
    QCOMPARE(m_form->windowTitle(), QStringLiteral("BOM Wizard"));

    // The host is back: the next scan goes through.
    QVERIFY(m_bus.activate(QStringLiteral("Gearbox.TRXASM")));
    scan(0);
    QCOMPARE(m_boxes.boxes.size(), 2);
    QCOMPARE(m_boxes.boxes[1], ShownBox({path + " Output Complete", "BOM", 0}));
    QVERIFY(matchesGolden(readFile(path), QStringLiteral("gearbox_bom_short.txt")));
}

QTEST_MAIN(TestBomE2E)
#include "tst_bom_e2e.moc"
