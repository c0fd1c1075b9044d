// Tacivo, Velmora and Parametric against a real tralvex-sim that is stopped (SIGSTOP) before or
// during a command: the window stays painted and says that Tralvex is not answering, the command
// ends with the timeout sentence, and once the host goes on (SIGCONT) the next command works.
#include "busycursor.h"
#include "e2e_support.h"
#include "parametric.h"
#include "roughnesssymbol.h"
#include "tacivoform.h"
#include "testbus.h"
#include "testing/hostwaitwatcher.h"
#include "testing/recordingboxes.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <csignal>

using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;
using namespace std::chrono_literals;

namespace {

enum class Tool { Tacivo, Velmora, Parametric };

const QString Part = QStringLiteral("Bracket.TRXMOD");
const QString Drawing = QStringLiteral("Bracket.TRXDRW");

// What each tool's window is, how its command is started, and what it says.
struct ToolCase
{
    QString caption;
    QString boxTitle;
    // The window over a transport, recording its boxes.
    std::function<std::unique_ptr<QWidget>(std::shared_ptr<host::Transport>, RecordingBoxes *)>
        window;
    // Presses the command's button.
    std::function<void(QWidget *)> command;
};

void setText(QWidget *window, const char *box, const QString &text)
{
    window->findChild<QLineEdit *>(QString::fromLatin1(box))->setText(text);
}

void click(QWidget *window, const char *control)
{
    QTest::mouseClick(window->findChild<QWidget *>(QString::fromLatin1(control)), Qt::LeftButton,
                      {}, QPoint(10, 10));
}

ToolCase toolCase(Tool tool)
{
    switch (tool) {
    case Tool::Tacivo:
        return {QStringLiteral("Feature Suppression"), QStringLiteral("Error"),
                [](std::shared_ptr<host::Transport> t, RecordingBoxes *boxes) {
                    return std::unique_ptr<QWidget>(new tacivo::TacivoForm(std::move(t), boxes));
                },
                [](QWidget *w) {
                    setText(w, "SuppressCondition", QStringLiteral("fillet"));
                    click(w, "Suppress");
                }};
    case Tool::Velmora:
        return {QStringLiteral("Roughness Dwg Syms"), QStringLiteral("Roughness Dwg Syms"),
                [](std::shared_ptr<host::Transport> t, RecordingBoxes *boxes) {
                    return std::unique_ptr<QWidget>(
                        new velmora::RoughnessSymbol(std::move(t), boxes));
                },
                [](QWidget *w) { click(w, "Picture2"); }};
    case Tool::Parametric:
        break;
    }
    return {QStringLiteral("Parametric Block"), QStringLiteral("Parametric Block"),
            [](std::shared_ptr<host::Transport> t, RecordingBoxes *boxes) {
                return std::unique_ptr<QWidget>(new parametric::Parametric(std::move(t), boxes));
            },
            [](QWidget *w) {
                setText(w, "XValue", QStringLiteral("0.1"));
                setText(w, "YValue", QStringLiteral("0.2"));
                setText(w, "ZValue", QStringLiteral("0.3"));
                click(w, "OK");
            }};
}

} // namespace

Q_DECLARE_METATYPE(Tool)

class TestFrozenHostE2E : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void hostStopped_data();
    void hostStopped();

  private:
    QString parametricSample() const
    {
        return m_bus->driveRoot() +
               QStringLiteral("/drive_c/tralvex/samples/visualbasic/parametric/Parametric.TRXMOD");
    }

    // A fresh bus and host per test: Parametric's command ends its host.
    std::unique_ptr<e2e::TestBus> m_bus;
};

void TestFrozenHostE2E::init()
{
    m_bus = std::make_unique<e2e::TestBus>();
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    QVERIFY(QDir().mkpath(QFileInfo(parametricSample()).absolutePath()));
    QVERIFY(QFile::copy(e2e::TestBus::samplesSourceDir() +
                            QStringLiteral("/visualbasic/parametric/Parametric.TRXMOD"),
                        parametricSample()));
    QVERIFY(QFile::setPermissions(parametricSample(), QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY2(m_bus->startHost({e2e::TestBus::sample(Drawing), e2e::TestBus::sample(Part)}),
             qPrintable(m_bus->error()));
}

void TestFrozenHostE2E::cleanup()
{
    QVERIFY2(m_bus->stopClean(), qPrintable(m_bus->diagnostics()));
    m_bus.reset();
}

void TestFrozenHostE2E::hostStopped_data()
{
    QTest::addColumn<Tool>("tool");
    QTest::addColumn<QString>("active"); // the document active in the host
    // The host is stopped before the nth call of this member; with nth 0 before the command,
    // whose attach through the bus then waits.
    QTest::addColumn<int>("member");
    QTest::addColumn<int>("nth");
    QTest::addColumn<QString>("text");  // of the box the command ends with
    QTest::addColumn<QString>("again"); // of the box after the host is back, "" for none

    const auto m = [](host::Member member) { return int(member); };
    const QString frozen = QStringLiteral("Tralvex did not answer in time while ");
    const QString suppressing = frozen + "the matching features were being suppressed, ";

    QTest::newRow("tacivo-before") << Tool::Tacivo << Part << 0 << 0
                                   << suppressing + "before any feature was changed. The part "
                                                    "was not rebuilt."
                                   << "Suppressed  3 feature(s)";
    // Fillet2's selection and edit go to the stopped host in frames: they may still be made.
    QTest::newRow("tacivo-at-edit-direct")
        << Tool::Tacivo << Part << m(host::Member::DocumentSelectByID) << 2
        << suppressing + "after 1 feature was changed. \"Fillet2\" may have been changed as "
                         "well. The part was not rebuilt."
        << "Suppressed  3 feature(s)";
    QTest::newRow("velmora-before")
        << Tool::Velmora << Drawing << 0 << 0 << frozen + "the roughness symbol was being drawn."
        << "";
    QTest::newRow("velmora-at-line-direct")
        << Tool::Velmora << Drawing << m(host::Member::DocumentCreateLineVB) << 1
        << frozen + "the roughness symbol was being drawn."
        << "";
    QTest::newRow("parametric-before")
        << Tool::Parametric << Part << 0 << 0 << frozen + "the sample part was being opened."
        << "Changes Complete";
    QTest::newRow("parametric-at-activate-direct")
        << Tool::Parametric << Part << m(host::Member::ApplicationActivateDoc) << 1
        << frozen + "the sample part was being activated."
        << "Changes Complete";
}

void TestFrozenHostE2E::hostStopped()
{
    QFETCH(Tool, tool);
    QFETCH(QString, active);
    QFETCH(int, member);
    QFETCH(int, nth);
    QFETCH(QString, text);
    QFETCH(QString, again);

    QVERIFY(m_bus->activate(active));
    QVERIFY(m_bus->selectPoint(0.1, 0.2, 0));
    const qint64 pid = m_bus->hostPid();
    QVERIFY(pid > 0);
    bool stopped = false;
    const auto stop = [&] { stopped = ::kill(pid_t(pid), SIGSTOP) == 0; };

    // A short bound, so that the test does not wait the usual 30 seconds; the frames where the
    // host offers them.
    auto connection = e2e::dbusTransport(true, 2000ms);
    auto faulty = std::make_shared<e2e::FaultBefore>(connection, host::Member(member), nth, stop);
    const ToolCase c = toolCase(tool);
    RecordingBoxes boxes;
    std::unique_ptr<QWidget> window = c.window(faulty, &boxes);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    toolkit::testing::HostWaitWatcher watcher(window.get(), c.caption);

    if (nth == 0)
        stop();
    c.command(window.get());
    ::kill(pid_t(pid), SIGCONT);
    QVERIFY2(stopped, "the host was not stopped");

    // The window went on taking timer and paint events while the host was stopped.
    QCOMPARE(watcher.titles, QStringList({toolkit::notAnsweringTitle(c.caption), c.caption}));
    QVERIFY2(watcher.ticksWhileWaiting >= 5,
             qPrintable(QString::number(watcher.ticksWhileWaiting)));
    QVERIFY(watcher.paintsWhileWaiting > 0);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].text, text);
    QCOMPARE(boxes.boxes[0].title, c.boxTitle);
    QCOMPARE(boxes.boxes[0].style, 48);
    QCOMPARE(window->windowTitle(), c.caption);
    QVERIFY(!toolkit::applicationIsBusy());

    // The host is back: the same window's next command goes through.
    faulty->disarm();
    connection->setTimeout(20s);
    boxes.boxes.clear();
    const qsizetype entitiesBefore = m_bus->entities(Drawing).size();
    c.command(window.get());
    if (again.isEmpty()) {
        QCOMPARE(boxes.boxes, QList<ShownBox>());
        // The bar symbol's three lines are the last the drawing holds.
        const QStringList entities = m_bus->entities(Drawing);
        QVERIFY2(entities.size() >= entitiesBefore + 3, qPrintable(entities.join(u'|')));
        for (const QString &e : entities.mid(entities.size() - 3))
            QVERIFY2(e.startsWith(QStringLiteral("line ")), qPrintable(e));
    } else {
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].text, again);
    }
    QCOMPARE(watcher.titles.last(), c.caption);
}

QTEST_MAIN(TestFrozenHostE2E)
#include "tst_frozenhost_e2e.moc"
