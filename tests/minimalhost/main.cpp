// tralvex-minimal-host: the tests' own host, serving only the published members.
//
//   tralvex-minimal-host [--root DIR] [--journal FILE] [--without Kind.Member]... [FILE...]
//
// Opens each FILE (the last one is active), takes "Tralvex.Application" on the session bus and
// prints "ready.". Serves until ExitApp, SIGTERM or the end of the bus. The journal goes to FILE
// (default: $XDG_RUNTIME_DIR/tralvex-minimal-host.journal, emptied at start), a line a call.
// --without leaves a member out, as a host that lacks it would.
//
// Lines on stdin are commands for the test that started it, each answered on stdout by lines
// ended with a line ".": journal, documents, features TITLE, entities TITLE, messages,
// activate TITLE, open PATH, select X Y Z, clear.
#include "minimalhost.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>

namespace {

void printError(const QString &text)
{
    std::fprintf(stderr, "tralvex-minimal-host: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// "Document.GetTitle" to its member, or nullopt.
std::optional<host::Member> memberNamed(const QString &text)
{
    const qsizetype dot = text.indexOf(u'.');
    if (dot < 0)
        return std::nullopt;
    const QByteArray kind = text.left(dot).toUtf8();
    const QByteArray name = text.mid(dot + 1).toUtf8();
    const auto k = host::kindFromName(std::string_view(kind.constData(), kind.size()));
    const host::MemberInfo *m =
        k ? host::findMember(*k, std::string_view(name.constData(), name.size())) : nullptr;
    return m ? std::optional(m->id) : std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tralvex-minimal-host"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A host serving only the published members."));
    parser.addHelpOption();
    const QCommandLineOption rootOption(QStringLiteral("root"),
                                        QStringLiteral("Folder holding the drive folders."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption journalOption(QStringLiteral("journal"),
                                           QStringLiteral("File the journal is written to."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption withoutOption(QStringLiteral("without"),
                                           QStringLiteral("Leave out a member (Kind.Member)."),
                                           QStringLiteral("MEMBER"));
    parser.addOptions({rootOption, journalOption, withoutOption});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Documents to open."),
                                 QStringLiteral("[FILE...]"));
    parser.process(app);

    std::set<host::Member> dropped;
    for (const QString &name : parser.values(withoutOption)) {
        const auto member = memberNamed(name);
        if (!member) {
            printError(QStringLiteral("no member %1").arg(name));
            return 2;
        }
        dropped.insert(*member);
    }

    const QString root =
        parser.isSet(rootOption) ? parser.value(rootOption) : sim::defaultDriveRoot();
    if (!QDir().mkpath(root)) {
        printError(QStringLiteral("cannot create the drive folder %1").arg(root));
        return 1;
    }
    if (const QString why = sim::installSamples(QStringLiteral(TRALVEX_SIM_SAMPLES_SOURCE), root);
        !why.isEmpty())
        printError(why);

    sim::SimHost model(root);
    for (const QString &file : parser.positionalArguments())
        if (const QString why = model.open(file); !why.isEmpty())
            printError(why);

    minimalhost::MinimalHost server(model, dropped);
    const QString journal = parser.isSet(journalOption)
                                ? parser.value(journalOption)
                                : qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath()) +
                                      QStringLiteral("/tralvex-minimal-host.journal");
    if (!server.setJournalFile(journal)) {
        printError(QStringLiteral("cannot write the journal %1").arg(journal));
        return 1;
    }
    if (const QString why = server.start(); !why.isEmpty()) {
        printError(why);
        return 1;
    }
    std::printf("ready.\n");
    std::fflush(stdout);
    return server.run();
}
