// tralvex-bom: writes the bill of materials of an assembly in Tralvex from the command line.
#include "bomcommand.h"
#include "hostconnection.h"
#include "progressline.h"

#include <QCoreApplication>

#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

void writeErr(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// The window's sentences, one to a line on standard error; the details only with --verbose.
class StderrBoxes : public toolkit::MessageBoxes
{
  public:
    StderrBoxes(bool verbose, bom::ProgressLine *progress)
        : m_verbose(verbose), m_progress(progress)
    {
    }
    void show(const QString &text, const QString &, toolkit::MessageStyle) override
    {
        if (m_progress)
            m_progress->clear();
        writeErr(text + u'\n');
    }
    void showDetailed(const QString &text, const QString &title, toolkit::MessageStyle style,
                      const QString &details) override
    {
        show(text, title, style);
        if (m_verbose && !details.isEmpty())
            writeErr(details + u'\n');
    }

  private:
    bool m_verbose;
    bom::ProgressLine *m_progress;
};

// The temporary file of -o, removed when a second signal ends the program at once. The handler
// may only use what is safe there: the path is kept as bytes ready for unlink().
char g_temporary[4096];
volatile std::sig_atomic_t g_interrupted = 0;

// The first Ctrl+C (or TERM, HUP) asks the command to stop, which still puts the host back; a
// second one ends the program on the spot.
void onSignal(int sig)
{
    if (g_interrupted == 0) {
        g_interrupted = sig;
        return;
    }
    if (g_temporary[0] != '\0')
        ::unlink(g_temporary);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void keepTemporary(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    g_temporary[0] = '\0';
    if (!bytes.isEmpty() && std::size_t(bytes.size()) < sizeof g_temporary)
        std::memcpy(g_temporary, bytes.constData(), std::size_t(bytes.size()) + 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tralvex-bom"));

    const bom::ParsedCommandLine parsed = bom::parseCommandLine(QCoreApplication::arguments());
    switch (parsed.outcome) {
    case bom::ParsedCommandLine::Help:
        std::fputs(qPrintable(bom::helpText()), stdout);
        return 0;
    case bom::ParsedCommandLine::Version:
        std::fputs(qPrintable(bom::versionText() + u'\n'), stdout);
        return 0;
    case bom::ParsedCommandLine::UsageError:
        writeErr(QStringLiteral("tralvex-bom: %1\nTry 'tralvex-bom --help'.\n").arg(parsed.error));
        return 2;
    case bom::ParsedCommandLine::Run:
        break;
    }

    // A reader that goes away (| head) makes the writes fail, which ends the scan with a
    // sentence and still puts the host back; the signal would end the program on the spot.
    std::signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        std::signal(sig, onSignal);

    std::unique_ptr<bom::ProgressLine> progress;
    if (::isatty(STDERR_FILENO))
        progress = std::make_unique<bom::ProgressLine>(
            writeErr, [] { return std::chrono::steady_clock::now(); });
    StderrBoxes boxes(parsed.options.verbose, progress.get());
    const std::shared_ptr<host::HostConnection> transport = host::connectToHost();
    bom::CommandHooks hooks;
    hooks.progress = progress.get();
    hooks.onTemporaryFile = keepTemporary;
    hooks.interrupted = [] { return g_interrupted != 0; };
    // Reading a large STEP file takes the host minutes: OpenDoc may wait that long. Every other
    // call keeps the transport's usual bound, so a host that stops answering is still noticed.
    hooks.longCall = [transport](bool opening) {
        transport->setTimeout(opening ? std::chrono::minutes(30)
                                      : host::HostConnection::Options{}.timeout);
    };
    const int status = bom::RunBomCommand(parsed.options, transport, boxes, hooks);
    if (progress)
        progress->clear();
    if (const int sig = g_interrupted) {
        // Ended by the signal, as the shell expects of an interrupted program.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return status;
}
