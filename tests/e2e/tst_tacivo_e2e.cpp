// The Tacivo window against the real tralvex-sim on a private bus: the flags the host holds
// afterwards, dependents included, the saved part, and a host that dies or freezes mid-walk.
#include "busycursor.h"
#include "e2e_support.h"
#include "hostconnection.h"
#include "tacivoform.h"
#include "testbus.h"
#include "testing/recordingboxes.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

namespace {

const QString Part = QStringLiteral("Bracket.TRXMOD");

// The flags of the sample part's features, in order, one letter each: a(ctive) or s(uppressed).
// Sketch1 Boss-Extrude1 Fillet1 Sketch2 Cut-Extrude1 Chamfer1 LPattern1 Fillet2 Fillet3
// Mounting Hole1.
QString flags(const QStringList &features)
{
    QString out;
    for (const QString &f : features)
        out += f.endsWith(QStringLiteral("\tsuppressed")) ? u's' : u'a';
    return out;
}

const QString AsLoaded = QStringLiteral("aaaaaaaaas");

} // namespace

class TestTacivoE2E : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void commandsChangeTheHost_data();
    void commandsChangeTheHost();
    void journalOfOneCommand();
    void savedPart();
    void otherDocumentsRefused();
    void hostFailsMidWalk_data();
    void hostFailsMidWalk();

  private:
    void openWindow(std::shared_ptr<host::Transport> transport)
    {
        m_form = std::make_unique<tacivo::TacivoForm>(std::move(transport), &m_boxes);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    void press(const QString &button, const QString &search)
    {
        auto *box = m_form->findChild<QLineEdit *>(QStringLiteral("SuppressCondition"));
        box->setText(search);
        QTest::mouseClick(m_form->findChild<QPushButton *>(button), Qt::LeftButton);
    }
    QString partFile() const
    {
        return m_bus->driveRoot() + QStringLiteral("/drive_c/tralvex/samples/") + Part;
    }

    // A fresh bus and host per test: the sample part as it is shipped, the active document.
    std::unique_ptr<e2e::TestBus> m_bus;
    RecordingBoxes m_boxes;
    std::unique_ptr<tacivo::TacivoForm> m_form;
};

void TestTacivoE2E::init()
{
    m_bus = std::make_unique<e2e::TestBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(QStringLiteral("Gearbox.TRXASM")),
                               e2e::TestBus::sample(QStringLiteral("Bracket.TRXDRW")),
                               e2e::TestBus::sample(Part)}),
             qPrintable(m_bus->error()));
    m_boxes = RecordingBoxes();
    QCOMPARE(flags(m_bus->features(Part)), AsLoaded);
}

void TestTacivoE2E::cleanup()
{
    m_form.reset();
    QVERIFY2(m_bus->stopClean(), qPrintable(m_bus->diagnostics()));
    m_bus.reset();
}

void TestTacivoE2E::commandsChangeTheHost_data()
{
    QTest::addColumn<bool>("direct");
    QTest::newRow("direct") << true;
    QTest::newRow("bus") << false;
}

void TestTacivoE2E::commandsChangeTheHost()
{
    QFETCH(bool, direct);
    openWindow(e2e::dbusTransport(direct));

    // One command after the other on the same part, each from the state the last one left.
    const struct Step
    {
        const char *button, *search, *message, *flags;
    } steps[] = {
        // The two extrusions take every feature built on them with them.
        {"Suppress", "extrude", "Suppressed  2 feature(s)", "asssssssss"},
        // Only the two themselves come back.
        {"UnSuppress", "EXTRUDE", "Unsuppressed  2 feature(s)", "aassasssss"},
        // The boss and all that depends on it, however indirectly.
        {"UnSuppressWDependents", "boss", "Unsuppressed  1 feature(s)\nand their dependents",
         "aaaaaaaaas"},
        // Sketches are no body features: the host selects nothing, and they count all the same.
        {"Suppress", "Sketch", "Suppressed  2 feature(s)", "aaaaaaaaas"},
        // A blank is part of the text.
        {"UnSuppress", " hole", "Unsuppressed  1 feature(s)", "aaaaaaaaaa"},
        {"Suppress", "Hole ", "", "aaaaaaaaaa"},
        // An empty text takes every feature.
        {"Suppress", "", "Suppressed  10 feature(s)", "asssssssss"},
    };
    for (const Step &step : steps) {
        m_boxes.boxes.clear();
        press(QString::fromLatin1(step.button), QString::fromLatin1(step.search));
        const QList<ShownBox> expected =
            *step.message ? QList<ShownBox>{{QString::fromLatin1(step.message), "Complete", 0}}
                          : QList<ShownBox>{};
        QCOMPARE(m_boxes.boxes, expected);
        QCOMPARE(flags(m_bus->features(Part)), QString::fromLatin1(step.flags));
        QVERIFY(!toolkit::applicationIsBusy());
    }
}

void TestTacivoE2E::journalOfOneCommand()
{
    openWindow(e2e::dbusTransport(true));
    press(QStringLiteral("Suppress"), QStringLiteral("fillet"));
    QCOMPARE(m_boxes.boxes, QList<ShownBox>({{"Suppressed  3 feature(s)", "Complete", 0}}));

    QStringList journal = m_bus->journal();
    journal = journal.mid(journal.lastIndexOf(QStringLiteral("Application.ActiveDoc")));
    // Feature handles are numbered by the host; the order of the calls is what counts.
    journal.replaceInStrings(QRegularExpression(QStringLiteral("Feature#\\d+")),
                             QStringLiteral("Feature"));
    QStringList expected = {"Application.ActiveDoc", "Document#3.GetType()",
                            "Document#3.FirstFeature()"};
    for (const QString &line : m_bus->features(Part)) {
        const QString name = line.section(u'\t', 0, 0);
        expected << "Feature.Name()";
        if (name.contains(QStringLiteral("Fillet")))
            expected << QStringLiteral("Document#3.SelectByID(\"%1\", \"BODYFEATURE\", 0, 0, 0)")
                            .arg(name)
                     << "Document#3.EditSuppress()";
        expected << "Feature.GetNextFeature()";
    }
    expected << "Document#3.EditRebuild()";
    QCOMPARE(journal, expected);
}

void TestTacivoE2E::savedPart()
{
    openWindow(e2e::dbusTransport(true));
    press(QStringLiteral("Suppress"), QStringLiteral("Cut-"));
    press(QStringLiteral("UnSuppressWDependents"), QStringLiteral("mounting"));
    QCOMPARE(flags(m_bus->features(Part)), QStringLiteral("aaaasssasa"));
    QCOMPARE(m_bus->save(Part), QString());

    QFile saved(partFile());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(e2e::matchesGolden(saved.readAll(), QStringLiteral(TACIVO_GOLDEN_DIR),
                               QStringLiteral("Bracket_cut_suppressed.TRXMOD")));
}

void TestTacivoE2E::otherDocumentsRefused()
{
    openWindow(e2e::dbusTransport(true));
    for (const char *title : {"Gearbox.TRXASM", "Bracket.TRXDRW"}) {
        QVERIFY(m_bus->activate(QString::fromLatin1(title)));
        m_boxes.boxes.clear();
        press(QStringLiteral("Suppress"), QString());
        QCOMPARE(m_boxes.boxes, QList<ShownBox>({{"Only Allowed on Parts", "Error", 0}}));
        QVERIFY(!toolkit::applicationIsBusy());
    }
    QCOMPARE(flags(m_bus->features(Part)), AsLoaded);
    const QStringList journal = m_bus->journal();
    QCOMPARE(journal.last(), QStringLiteral("Document#2.GetType()"));
}

void TestTacivoE2E::hostFailsMidWalk_data()
{
    QTest::addColumn<bool>("direct");
    QTest::addColumn<bool>("killed"); // or stopped
    QTest::addColumn<QString>("sentence");

    const QString gone = QStringLiteral("Tralvex stopped answering");
    const QString frozen = QStringLiteral("Tralvex did not answer in time");
    QTest::newRow("killed-direct") << true << true << gone;
    QTest::newRow("killed-bus") << false << true << gone;
    QTest::newRow("stopped-direct") << true << false << frozen;
    QTest::newRow("stopped-bus") << false << false << frozen;
}

void TestTacivoE2E::hostFailsMidWalk()
{
    QFETCH(bool, direct);
    QFETCH(bool, killed);
    QFETCH(QString, sentence);

    const qint64 pid = m_bus->hostPid();
    QVERIFY(pid > 0);
    auto dbus = e2e::dbusTransport(direct, std::chrono::milliseconds(killed ? 20000 : 500));
    // The eighth name is Fillet2's: Fillet1 has been suppressed by then.
    auto faulty = std::make_shared<e2e::FaultBefore>(dbus, host::Member::FeatureName, 8, [&] {
        if (killed) {
            ::kill(pid_t(pid), SIGKILL);
            m_bus->hostProcess()->waitForFinished(5000);
        } else {
            ::kill(pid_t(pid), SIGSTOP);
        }
    });
    openWindow(faulty);
    press(QStringLiteral("Suppress"), QStringLiteral("fillet"));
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].text,
             sentence + " while the matching features were being suppressed, after 1 feature "
                        "was changed. The part was not rebuilt.");
    QCOMPARE(m_boxes.boxes[0].title, QStringLiteral("Error"));
    QCOMPARE(m_boxes.boxes[0].style, 48);
    QVERIFY(m_boxes.boxes[0].details.startsWith(QStringLiteral("Call: Feature#")));
    QVERIFY(!toolkit::applicationIsBusy());

    // Once the host is back, the next command works.
    faulty->disarm();
    if (killed) {
        QVERIFY2(m_bus->startHost({e2e::TestBus::sample(Part)}), qPrintable(m_bus->error()));
    } else {
        ::kill(pid_t(pid), SIGCONT);
        dbus->setTimeout(std::chrono::seconds(20));
    }
    m_boxes.boxes.clear();
    press(QStringLiteral("Suppress"), QStringLiteral("fillet"));
    QCOMPARE(m_boxes.boxes, QList<ShownBox>({{"Suppressed  3 feature(s)", "Complete", 0}}));
    // A stopped host had taken Fillet1's edit; a new host starts from the file, unchanged.
    QCOMPARE(flags(m_bus->features(Part)), QStringLiteral("aasaaaasss"));
}

QTEST_MAIN(TestTacivoE2E)
#include "tst_tacivo_e2e.moc"
