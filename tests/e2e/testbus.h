// A private session bus with the build-tree tralvex-sim, or the tests' minimal host, on it, for
// end-to-end tests.
//
//   e2e::TestBus bus;
//   QVERIFY2(bus.start(), qPrintable(bus.error()));          // daemon, private runtime + data dirs
//   QVERIFY2(bus.startHost({bus.sample("Gearbox.TRXASM")}), qPrintable(bus.error()));
//   auto transport = host::connectToHost();                  // talks to this bus
//   ... QCOMPARE(bus.journal(), expected); ...
//   bus.stop();                                              // also done by the destructor
//
// start() points DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and XDG_DATA_HOME of this process (and
// so of every child, activated hosts included) at the private bus and fresh 0700 folders; stop()
// ends the host and the daemon and puts the environment back. Every wait is bounded.
//
// With Options::host set to Minimal, startHost() and activation start tralvex-minimal-host
// instead, which serves only the published members. The helpers that ask about the host
// (journal(), documents(), features(), entities(), messages(), activate(), selectPoint(),
// clearSelection(), open(), quit()) then ask it on its standard input, and the journal is read
// from its file, so that a test runs unchanged against either host. Its control calls (render(),
// save(), directAddress(), wholeLines()) are the stand-in's alone.
#pragma once

#include "controlmembers.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct sd_bus;

namespace e2e {

namespace control = sim::control;

class TestBus
{
  public:
    enum class Host {
        Sim,     // tralvex-sim, with its control interface and extensions
        Minimal, // tralvex-minimal-host: the published members alone, under paths of its own
    };
    struct Options
    {
        // Give the bus the build-tree service folder, so a call to the name starts the host.
        bool activation = true;
        // Activate with the installed service file's arguments (the sample documents open),
        // headless.
        bool desktopActivation = false;
        Host host = Host::Sim;
    };

    TestBus();
    ~TestBus();
    TestBus(const TestBus &) = delete;
    TestBus &operator=(const TestBus &) = delete;

    bool start() { return start(Options{}); }
    bool start(Options options);
    void stop();
    // stop(), then whether the host and the daemon stayed free of sanitizer reports: tests end with
    // QVERIFY2(bus.stopClean(), qPrintable(bus.diagnostics())).
    bool stopClean()
    {
        stop();
        return !sanitizerReported();
    }

    // Starts tralvex-sim <hostOptions> --root <driveRoot()> FILE... and waits for its "ready.";
    // for Host::Minimal, tralvex-minimal-host <minimalHostOptions> --root <driveRoot()> FILE....
    bool startHost(const QStringList &files = {}, int timeoutMs = 15000);
    // Without --headless the host opens its window (offscreen in the tests).
    QStringList hostOptions{QStringLiteral("--headless")};
    // For the minimal host, such as {"--without", "Component.GetChildren"}.
    QStringList minimalHostOptions;
    // The process startHost() started (nullptr for an activated host).
    QProcess *hostProcess() const { return m_host.get(); }
    // What the host started by startHost() printed on stderr so far.
    QString hostStderr();
    // The process id of the name's owner, started by us or by activation; 0 when none.
    qint64 hostPid();
    // Waits until no process owns the name.
    bool waitHostGone(int timeoutMs = 10000);
    // Ends the daemon and starts it again at the same address; the host started by startHost()
    // stays. stopDaemon() only ends it.
    bool restartDaemon();
    bool stopDaemon();

    // The control interface of the running host (through the bus; an idle bus starts the host).
    // The journal and the messages are read page by page.
    QStringList journal();
    QStringList messages();
    // A member answering lines in one reply (Journal, Messages, ListFeatures, ...); nullopt when
    // it failed, with error() and errorName() saying why.
    std::optional<QStringList> wholeLines(sim::control::Control id);
    QStringList documents();
    QStringList features(const QString &title = {});
    QStringList entities(const QString &title = {});
    QString open(const QString &path);  // "" or the host's error sentence
    QString save(const QString &title); // "" = the active document; "" or an error sentence
    // Draws a document's sketch ("" = the active one) to a .png or .svg file: "" or the error.
    QString render(const QString &title, const QString &file);
    bool activate(const QString &title);
    bool selectPoint(double x, double y, double z);
    bool clearSelection();
    QString directAddress();
    bool quit();

    QString address() const { return m_address; }
    QString runtimeDir() const { return m_runtime.path(); }
    QString driveRoot() const;
    // The folder where a host that ends keeps its unsaved documents, read by the next one.
    QString recoveryDir() const { return driveRoot() + QStringLiteral("/recovery"); }
    // Removes it, so that the next host starts with no document of an earlier one.
    bool removeRecoveryFiles() const;
    // Host path of an installed sample, "C:\tralvex\samples\<name>".
    static QString sample(const QString &name);
    // Where the samples lie in the source tree.
    static QString samplesSourceDir();
    static QString simExecutable();
    static QString minimalHostExecutable();
    // The published interface files, Tralvex.<Kind>.xml, as the build wrote them.
    static QString interfacesDir();
    QString error() const { return m_error; }
    // The D-Bus error name of the last control call that failed ("Tralvex.Error.TooLarge").
    QString errorName() const { return m_errorName; }
    // Everything the host and the daemon wrote on stderr until stop(), for sanitizer reports.
    QString diagnostics() const { return QString::fromLocal8Bit(m_diagnostics); }
    // Whether diagnostics() holds a report of AddressSanitizer, LeakSanitizer or UBSan.
    bool sanitizerReported() const;

  private:
    bool fail(const QString &why);
    // One command on the minimal host's standard input: its answer lines, or nullopt with
    // error() set when it gave none in time.
    std::optional<QStringList> minimalCommand(const QString &line);
    QString minimalJournalFile() const;
    bool launchDaemon();
    struct ControlReply
    {
        QStringList lines;
        QString text;
        bool yes = false;
        std::uint64_t total = 0; // of a page
    };
    QStringList pages(sim::control::Control id);
    // One call of the control interface, its arguments by the member's signature.
    std::optional<ControlReply> controlCall(sim::control::Control id, const QStringList &texts = {},
                                            const std::vector<double> &numbers = {});
    QStringList lines(sim::control::Control id, const QString &title = {});
    sd_bus *control();

    QTemporaryDir m_dir;
    QTemporaryDir m_runtime;
    std::unique_ptr<QProcess> m_daemon;
    std::unique_ptr<QProcess> m_host;
    QString m_address;
    QString m_error;
    QString m_errorName;
    QByteArray m_hostStderr;
    QByteArray m_hostOut; // what the minimal host wrote on stdout and no command read yet
    Host m_hostKind = Host::Sim;
    QString m_hostStderrFile;
    int m_hostsStarted = 0;
    QByteArray m_diagnostics;
    sd_bus *m_control = nullptr;
    struct Saved
    {
        QByteArray name;
        std::optional<QByteArray> value;
    };
    QList<Saved> m_saved;
};

// The journal with each object named after its kind and the order in which calls first reached
// it, "Component#1" for the first component called: the same for two hosts that number their
// objects differently but received the same calls.
QStringList namedByFirstCall(const QStringList &journal);

// A connected stream socket to a "unix:path=..." address (percent-encoded, options after a comma
// ignored), or -1.
int connectToAddress(const QString &address);

// What a program printed and how it ended: exitCode -1 when it crashed or ran past 30 s.
struct ProgramRun
{
    int exitCode = -1;
    QString out, err;
};
ProgramRun runProgram(const QString &program, const QStringList &args);

} // namespace e2e
