// tralvex-sim: the stand-in Tralvex host, serving its automation interface on D-Bus.
//
//   tralvex-sim [--headless] [--root DIR] [--samples] [--no-direct] [FILE...]
//
// Reopens the documents its last session left with unsaved changes (DIR/recovery), opens the
// sample documents with --samples, then each FILE (documents, or STEP files: .stp, .step; the
// last one is active), and serves until ExitApp, Quit, SIGTERM, SIGINT, the end of the session
// bus or, with its window, until the window is closed. Before it ends it keeps every document
// with unsaved changes in DIR/recovery. Prints "ready." once it owns its bus name. Without a
// display, or with --headless, it runs without a window. --no-direct opens no direct socket and
// leaves out Tralvex.Connection, which declares it, so the host serves only the plain members,
// as any host does. DIR, the data folder, is ~/.local/share/tralvex-sim unless --root names
// another; it holds the drive folders (C: is DIR/drive_c).
#include "busserver.h"
#include "hostmode.h"
#include "hostwindow.h"
#include "qtmessageboxes.h"
#include "simhost.h"
#include "stepreader.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <memory>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// The samples beside an installed program, or those of the source tree for a build-tree run.
QString samplesFolder()
{
    const QString installed = QDir(QCoreApplication::applicationDirPath())
                                  .absoluteFilePath(QStringLiteral("../share/tralvex-sim/samples"));
    if (QFileInfo(installed).isDir())
        return QDir::cleanPath(installed);
#ifdef TRALVEX_SIM_SAMPLES_SOURCE
    if (QFileInfo(QStringLiteral(TRALVEX_SIM_SAMPLES_SOURCE)).isDir())
        return QStringLiteral(TRALVEX_SIM_SAMPLES_SOURCE);
#endif
    return {};
}

// The sample documents --samples opens, the last one active.
const char *const SampleDocuments[] = {"C:\\tralvex\\samples\\Bracket.TRXDRW",
                                       "C:\\tralvex\\samples\\Bracket.TRXMOD",
                                       "C:\\tralvex\\samples\\Gearbox.TRXASM"};

void printError(const QString &text)
{
    std::fprintf(stderr, "tralvex-sim: %s\n", qPrintable(text));
    std::fflush(stderr);
}

} // namespace

int main(int argc, char **argv)
{
    // SIGTERM and SIGINT end the loop normally, so the direct socket is removed.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // The kind of application must be chosen before Qt reads the command line.
    const bool withWindow = sim::wantsWindow(argc, argv, sim::DisplayEnvironment::current());
    std::unique_ptr<QCoreApplication> application =
        withWindow ? std::make_unique<QApplication>(argc, argv)
                   : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication &app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("tralvex-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in Tralvex host on D-Bus."));
    parser.addHelpOption();
    const QCommandLineOption headlessOption(
        QStringLiteral("headless"),
        QStringLiteral("Run without a window (also the case when there is no display)."));
    parser.addOption(headlessOption);
    const QCommandLineOption rootOption(QStringLiteral("root"),
                                        QStringLiteral("Folder holding the drive folders."),
                                        QStringLiteral("DIR"));
    parser.addOption(rootOption);
    const QCommandLineOption samplesOption(
        QStringLiteral("samples"),
        QStringLiteral("Open the sample documents Bracket.TRXDRW, Bracket.TRXMOD and "
                       "Gearbox.TRXASM (active)."));
    parser.addOption(samplesOption);
    const QCommandLineOption noDirectOption(
        QStringLiteral("no-direct"),
        QStringLiteral("Offer only the plain members on the bus: no direct socket and no "
                       "Tralvex.Connection."));
    parser.addOption(noDirectOption);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Documents to open."),
                                 QStringLiteral("[FILE...]"));
    parser.process(app);

    const QString root =
        parser.isSet(rootOption) ? parser.value(rootOption) : sim::defaultDriveRoot();
    if (!QDir().mkpath(root)) {
        printError(QStringLiteral("cannot create the drive folder %1").arg(root));
        return 1;
    }
    if (const QString samples = samplesFolder(); !samples.isEmpty()) {
        if (const QString why = sim::installSamples(samples, root); !why.isEmpty())
            printError(why);
    }

    sim::step::registerStepReader();
    sim::SimHost host(root);
    // A host whose display goes away is ended by Qt at once, past the event loop's end below:
    // its unsaved documents are kept then too.
    static sim::SimHost *unsavedAtExit = nullptr;
    unsavedAtExit = &host;
    std::atexit([] {
        if (unsavedAtExit)
            for (const QString &line : unsavedAtExit->keepUnsaved())
                printError(line);
    });
    // Cleared on every return from here, before the host goes.
    struct ClearAtReturn
    {
        ~ClearAtReturn() { unsavedAtExit = nullptr; }
    } clearAtReturn;
    // The last session's unsaved work first: a sample or FILE of the same file is then that one.
    for (const QString &line : host.recover())
        printError(line);
    QStringList files;
    if (parser.isSet(samplesOption))
        for (const char *sample : SampleDocuments)
            files << QString::fromLatin1(sample);
    files += parser.positionalArguments();
    for (const QString &file : files)
        if (const QString why = host.open(file); !why.isEmpty())
            printError(why);

    sim::BusServer server(host);
    server.setDirectOffered(!parser.isSet(noDirectOption));
    QObject::connect(&server, &sim::BusServer::finished, &app,
                     [](int code) { QCoreApplication::exit(code); });

    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    QSocketNotifier *signalNotifier = nullptr;
    if (signalFd >= 0) {
        signalNotifier = new QSocketNotifier(signalFd, QSocketNotifier::Read, &app);
        QObject::connect(signalNotifier, &QSocketNotifier::activated, &app, [signalFd] {
            signalfd_siginfo info{};
            while (read(signalFd, &info, sizeof info) > 0) {
            }
            QCoreApplication::exit(0);
        });
    }

    if (const QString why = server.start(); !why.isEmpty()) {
        printError(why);
        return 1;
    }
    // The window goes before the host and the server, which it refers to.
    std::unique_ptr<toolkit::QtMessageBoxes> boxes;
    std::unique_ptr<sim::HostWindow> window;
    if (withWindow) {
        boxes = std::make_unique<toolkit::QtMessageBoxes>(nullptr);
        window = std::make_unique<sim::HostWindow>(host, *boxes, root);
        window->show();
    }
    std::printf("ready.\n");
    std::fflush(stdout);
    const int code = app.exec();
    window.reset();
    // Before the name is given up, so that a host the bus starts next finds them.
    unsavedAtExit = nullptr;
    for (const QString &line : host.keepUnsaved())
        printError(line);
    return code;
}
