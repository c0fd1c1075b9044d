// When tralvex-sim opens its window, and that the host serves alike with and without it: the real
// program on a private bus, where a headless host must load no windowing at all.
#include "hostconnection.h"
#include "hostmode.h"
#include "hostobjects.h"
#include "testbus.h"

#include <QFile>
#include <QTest>

#include <memory>

// Checks the choice in two ways: decision calls wantsWindow with made-up arguments and environment
// values, and servesInEachMode starts a host process for each row and looks at what it loaded and
// answers. Each _data slot fills the rows for the test of the same name, and its column names and
// types must match the QFETCH lines there.
class TestHostMode : public QObject
{
    Q_OBJECT

  private slots:
    void decision_data();
    void decision();
    void servesInEachMode_data();
    void servesInEachMode();
};

void TestHostMode::decision_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<bool>("window");
    QTest::newRow("X display") << QStringList{} << QByteArray(":0") << QByteArray() << QByteArray()
                               << true;
    QTest::newRow("Wayland") << QStringList{} << QByteArray() << QByteArray("wayland-0")
                             << QByteArray() << true;
    QTest::newRow("no display") << QStringList{} << QByteArray() << QByteArray() << QByteArray()
                                << false;
    QTest::newRow("platform by name")
        << QStringList{} << QByteArray() << QByteArray() << QByteArray("offscreen") << true;
    // The option wins over both a display and a platform name, each of which opens a window in the
    // rows above.
    QTest::newRow("--headless with a display") << QStringList{"--headless"} << QByteArray(":0")
                                               << QByteArray() << QByteArray("xcb") << false;
    // The option counts after other options and file names too, not only in first place.
    QTest::newRow("--headless among files")
        << QStringList{"--root", "/r", "a.TRXMOD", "--headless"} << QByteArray(":0") << QByteArray()
        << QByteArray() << false;
    // After "--" the same word is a file name, so the display decides again.
    QTest::newRow("a file named --headless") << QStringList{"--", "--headless"} << QByteArray(":0")
                                             << QByteArray() << QByteArray() << true;
}

void TestHostMode::decision()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, wayland);
    QFETCH(QByteArray, platform);
    QFETCH(bool, window);
    // Starts with the program's name, as main receives it. argv will point into these byte arrays,
    // so they must outlive the call to wantsWindow.
    std::vector<QByteArray> bytes{QByteArray("tralvex-sim")};
    for (const QString &a : args)
        bytes.push_back(a.toUtf8());
    std::vector<const char *> argv;
    for (const QByteArray &b : bytes)
        argv.push_back(b.constData());
    QCOMPARE(sim::wantsWindow(int(argv.size()), argv.data(), {display, wayland, platform}), window);
}

void TestHostMode::servesInEachMode_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<bool>("window");
    // A display that does not exist: a host that tried to use it would abort.
    QTest::newRow("--headless") << QStringList{"--headless"} << QByteArray(":4711")
                                << QByteArray("xcb") << false;
    QTest::newRow("no display") << QStringList{} << QByteArray() << QByteArray() << false;
    QTest::newRow("window offscreen")
        << QStringList{} << QByteArray() << QByteArray("offscreen") << true;
}

void TestHostMode::servesInEachMode()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, platform);
    QFETCH(bool, window);
    e2e::TestBus bus;
    QVERIFY2(bus.start(), qPrintable(bus.error()));
    // The variables are process-wide, so they are changed only around startHost. An unset variable
    // reads as empty, and set removes a variable for an empty value, so it is unset again
    // afterwards.
    const QByteArray saved[3] = {qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"),
                                 qgetenv("QT_QPA_PLATFORM")};
    const auto set = [](const char *name, const QByteArray &value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    set("DISPLAY", display);
    set("WAYLAND_DISPLAY", {});
    set("QT_QPA_PLATFORM", platform);
    bus.hostOptions = options;
    const bool started = bus.startHost({e2e::TestBus::sample(QStringLiteral("Bracket.TRXMOD"))});
    set("DISPLAY", saved[0]);
    set("WAYLAND_DISPLAY", saved[1]);
    set("QT_QPA_PLATFORM", saved[2]);
    // Checked only after the environment is restored, because a failing QVERIFY2 returns from the
    // function at once and would leave the changed values to later rows.
    QVERIFY2(started, qPrintable(bus.error()));

    // Windowing is loaded exactly when the window is wanted.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(bus.hostProcess()->processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QCOMPARE(mapped.contains("platforms/libq"), window);

    // The automation interface, directly and through the bus, and the control interface.
    for (bool direct : {true, false}) {
        host::HostConnection::Options o;
        o.frames = direct;
        auto transport = host::connectToHost(o);
        auto attached = host::AttachToHost(transport);
        if (!attached.ok())
            QFAIL(qPrintable(attached.error().sentence));
        QCOMPARE(transport->usesFrames(), direct);
        QCOMPARE(*attached->doc.GetTitle(), QStringLiteral("Bracket.TRXMOD"));
    }
    QCOMPARE(bus.journal().size(), 4);
    QVERIFY(bus.selectPoint(1, 2, 0));
    QCOMPARE(bus.documents().size(), 1);
    QVERIFY(bus.quit());
    QVERIFY(bus.hostProcess()->waitForFinished(10000));
    QCOMPARE(bus.hostProcess()->exitCode(), 0);
    // Comes after the process has ended, since a leak sanitizer reports at exit.
    QVERIFY2(!bus.sanitizerReported(), qPrintable(bus.diagnostics()));
}

// The test process itself needs no display: it runs a QCoreApplication, and the window, if any,
// belongs to the host it starts.
QTEST_GUILESS_MAIN(TestHostMode)
#include "tst_hostmode.moc"
