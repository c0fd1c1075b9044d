// WindowTransport over the recording fake host: the window's title, paints and closing while a
// call waits, and the inner transport's hook given back.
#include "hostwaiting.h"
#include "testing/fakehost.h"
#include "testing/hostwaitwatcher.h"

#include <QTest>

using host::Member;
using host::testing::FakeHost;
using AfterWaiting = FakeHost::AfterWaiting;
using namespace std::chrono_literals;

namespace {
const QString Caption = QStringLiteral("Feature Suppression");
const QString NotAnswering = QStringLiteral("Feature Suppression - Tralvex is not answering");
} // namespace

class TestHostWaiting : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void callThatWaits_data();
    void callThatWaits();
    void notClosedWhileWaiting();
    void hookGivenBack();
    void ownHookRunsToo();

  private:
    // A call of ActiveDoc, which the fake may make wait.
    host::HostResult<host::Value> activeDoc(host::Transport &t)
    {
        return t.invoke(host::callOf(m_host->application(), Member::ApplicationActiveDoc));
    }

    std::shared_ptr<FakeHost> m_host;
    std::unique_ptr<QWidget> m_window;
};

void TestHostWaiting::init()
{
    m_host = std::make_shared<FakeHost>();
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(Caption);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestHostWaiting::cleanup()
{
    m_window.reset();
}

void TestHostWaiting::callThatWaits_data()
{
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QStringList>("titles");

    // Under a second the title stays.
    QTest::newRow("short-wait") << 900 << true << QStringList{};
    QTest::newRow("short-wait-times-out") << 900 << false << QStringList{};
    // From a second on the title says so, and the caption is back as the call ends, either way.
    QTest::newRow("long-wait-answered") << 1500 << true << QStringList{NotAnswering, Caption};
    QTest::newRow("long-wait-times-out") << 1500 << false << QStringList{NotAnswering, Caption};
}

void TestHostWaiting::callThatWaits()
{
    QFETCH(int, waitMs);
    QFETCH(bool, answers);
    QFETCH(QStringList, titles);

    const host::Handle doc = m_host->addDocument(QStringLiteral("Bracket.TRXMOD"), host::DocPart);
    m_host->setActiveDocument(doc);
    m_host->setWaiting(m_host->application(), Member::ApplicationActiveDoc,
                       std::chrono::milliseconds(waitMs),
                       answers ? AfterWaiting::Answers : AfterWaiting::TimesOut);
    toolkit::WindowTransport transport(m_window.get(), Caption, m_host);
    toolkit::testing::HostWaitWatcher watcher(m_window.get(), Caption);

    const auto result = activeDoc(transport);
    QCOMPARE(watcher.titles, titles);
    QCOMPARE(m_window->windowTitle(), Caption);
    if (answers) {
        QVERIFY(result.ok());
        QCOMPARE(std::get<host::Handle>(result.value()).path(), doc.path());
    } else {
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code, host::HostErrorCode::Timeout);
    }
    if (waitMs >= 1000)
        QVERIFY2(watcher.paintsWhileWaiting > 0, "the window was not painted during the wait");

    // The next call that answers at once leaves the title alone.
    m_host->setWaiting(m_host->application(), Member::ApplicationActiveDoc, 0ms,
                       AfterWaiting::Answers);
    watcher.titles.clear();
    QVERIFY(activeDoc(transport).ok());
    QCOMPARE(watcher.titles, QStringList());
}

void TestHostWaiting::notClosedWhileWaiting()
{
    m_host->setWaiting(m_host->application(), Member::ApplicationActiveDoc, 1500ms);
    toolkit::WindowTransport transport(m_window.get(), Caption, m_host);
    bool closed = true;
    transport.setWhileWaiting([&](std::chrono::milliseconds waited) {
        if (waited == 500ms)
            closed = m_window->close();
    });
    QVERIFY(!activeDoc(transport).ok());
    // The command that waited was still running in the window: it stayed.
    QVERIFY(!closed);
    QVERIFY(m_window->isVisible());
    // Once the call has ended the window closes as ever.
    QVERIFY(m_window->close());
    QVERIFY(!m_window->isVisible());
}

void TestHostWaiting::hookGivenBack()
{
    m_host->setWaiting(m_host->application(), Member::ApplicationActiveDoc, 1500ms);
    {
        toolkit::WindowTransport transport(m_window.get(), Caption, m_host);
    }
    // The fake outlives the window's transport: its waits no longer reach the window.
    toolkit::testing::HostWaitWatcher watcher(m_window.get(), Caption);
    QVERIFY(!activeDoc(*m_host).ok());
    QCOMPARE(watcher.titles, QStringList());
    QCOMPARE(m_window->windowTitle(), Caption);
}

void TestHostWaiting::ownHookRunsToo()
{
    m_host->setWaiting(m_host->application(), Member::ApplicationActiveDoc, 1000ms);
    toolkit::WindowTransport transport(m_window.get(), Caption, m_host);
    QList<std::chrono::milliseconds> runs;
    transport.setWhileWaiting([&](std::chrono::milliseconds waited) { runs << waited; });
    QVERIFY(!activeDoc(transport).ok());
    QCOMPARE(runs, QList<std::chrono::milliseconds>(
                       {100ms, 200ms, 300ms, 400ms, 500ms, 600ms, 700ms, 800ms, 900ms, 1000ms}));
}

QTEST_MAIN(TestHostWaiting)
#include "tst_hostwaiting.moc"
