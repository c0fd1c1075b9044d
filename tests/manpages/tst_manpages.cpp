// Each installed manual page lists exactly the options and commands its program's --help shows,
// and formats without a warning from man.
#include "manpagelist.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// Roff text to plain text: font changes dropped, escaped minus and backslash made plain.
QString plainRoff(QString text)
{
    static const QRegularExpression font(QStringLiteral(R"(\\f(\[[^\]]*\]|\(..|.))"));
    text.remove(font);
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    text.replace(QStringLiteral("\\e"), QStringLiteral("\\"));
    text.replace(QStringLiteral("\\ "), QStringLiteral(" "));
    text.remove(QStringLiteral("\\&"));
    return text.simplified();
}

// The words of a macro line, quoted ones kept whole.
QStringList macroArguments(const QString &rest)
{
    QStringList out;
    static const QRegularExpression word(QStringLiteral("\"([^\"]*)\"|(\\S+)"));
    for (auto it = word.globalMatch(rest); it.hasNext();) {
        const auto m = it.next();
        out << (m.hasCaptured(1) ? m.captured(1) : m.captured(2));
    }
    return out;
}

// One tag line of a .TP item as text: ".B x" and ".I x" give x, the alternating macros
// (.BI, .BR, .IR, ...) their arguments run together, a plain line itself.
QString tagText(const QString &line)
{
    static const QRegularExpression macro(QStringLiteral(R"(^\.([BIR]{1,2})(?:\s+(.*))?$)"));
    const auto m = macro.match(line);
    if (!m.hasMatch())
        return plainRoff(line);
    const QStringList args = macroArguments(m.captured(2));
    return plainRoff(m.captured(1).size() == 1 ? args.join(QLatin1Char(' '))
                                               : args.join(QString()));
}

// The tags of the .TP items in the page's OPTIONS and COMMANDS sections.
QStringList pageEntries(const QString &page)
{
    QStringList out;
    bool listed = false;
    bool tagNext = false;
    for (const QString &line : page.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String(".SH"))) {
            const QString title = plainRoff(line.mid(3)).remove(QLatin1Char('"'));
            listed = title == QLatin1String("OPTIONS") || title == QLatin1String("COMMANDS");
            tagNext = false;
        } else if (listed && line.startsWith(QLatin1String(".TP"))) {
            tagNext = true;
        } else if (tagNext && !line.startsWith(QLatin1String(".\\\""))) {
            out << tagText(line);
            tagNext = false;
        }
    }
    return out;
}

// The terms of the help's "Options:" and "Commands:" lists: each entry's line starts with two
// blanks, and its term ends at the next two blanks (wrapped text is indented further).
QStringList helpEntries(const QString &help)
{
    QStringList out;
    bool listed = false;
    static const QRegularExpression entry(QStringLiteral(R"(^  (\S.*?)(?:  |$))"));
    for (const QString &line : help.split(QLatin1Char('\n'))) {
        if (!line.isEmpty() && !line.front().isSpace()) {
            listed = line == QLatin1String("Options:") || line == QLatin1String("Commands:");
            continue;
        }
        if (const auto m = entry.match(line); listed && m.hasMatch())
            out << m.captured(1).remove(QLatin1Char('<')).remove(QLatin1Char('>')).simplified();
    }
    return out;
}

QStringList missingFrom(const QStringList &from, const QStringList &wanted)
{
    const QSet<QString> have(from.cbegin(), from.cend());
    QStringList out;
    for (const QString &w : wanted)
        if (!have.contains(w))
            out << w;
    return out;
}

QString readPage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

class TestManPages : public QObject
{
    Q_OBJECT

  private slots:
    void readers_data();
    void readers();
    void pageMatchesHelp_data();
    void pageMatchesHelp();
    void pageFormatsCleanly_data();
    void pageFormatsCleanly();
};

// The two readers on the forms the pages and Qt's parser write.
void TestManPages::readers_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("help");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("inline-fonts")
        << ".SH OPTIONS\n.TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nShow.\n.TP\n"
           "\\fB\\-\\-root\\fR \\fIDIR\\fR\nThe root.\n"
        << "Usage: x [options]\n\nOptions:\n  -h, --help    Displays help.\n"
           "  --root <DIR>  Folder holding the drive\n                folders.\n"
        << QStringList{"-h, --help", "--root DIR"};
    QTest::newRow("macros-and-commands")
        << ".SH COMMANDS\n.TP\n.B quit\nEnd.\n.TP\n.BI select \" X\" \" Y\"\nSelect.\n"
           ".SH EXIT STATUS\n.TP\n.B 0\nDone.\n"
        << "Usage: x COMMAND\n\nCommands:\n  quit            end\n  select X Y  select\n"
        << QStringList{"quit", "select X Y"};
    QTest::newRow("arguments-and-sections-left-out")
        << ".SH SYNOPSIS\n.TP\n.B x\n.SH OPTIONS\n.TP\n.\\\" a comment\n\\fB\\-v\\fR\n"
        << "Options:\n  -v  verbose\n\nArguments:\n  FILE  Documents to open.\n"
        << QStringList{"-v"};
}

void TestManPages::readers()
{
    QFETCH(QString, page);
    QFETCH(QString, help);
    QFETCH(QStringList, entries);
    QCOMPARE(pageEntries(page), entries);
    QCOMPARE(helpEntries(help), entries);
}

void TestManPages::pageMatchesHelp_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("page");
    for (const ManPage &p : ManPages)
        if (*p.program)
            QTest::newRow(p.name) << QString::fromUtf8(p.program) << QString::fromUtf8(p.page);
}

void TestManPages::pageMatchesHelp()
{
    QFETCH(QString, program);
    QFETCH(QString, page);

    QProcess run;
    run.start(program, {QStringLiteral("--help")});
    QVERIFY2(run.waitForFinished(30000), qPrintable(program + QStringLiteral(" did not end")));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    const QStringList help = helpEntries(QString::fromUtf8(run.readAllStandardOutput()));
    QVERIFY2(!help.isEmpty(), "--help lists no option or command");

    const QString text = readPage(page);
    QVERIFY2(!text.isEmpty(), qPrintable(page + QStringLiteral(" cannot be read")));
    const QStringList listed = pageEntries(text);
    // Joined, so that a failure names the entries.
    const QString inHelpOnly = missingFrom(listed, help).join(QStringLiteral(" | "));
    const QString inPageOnly = missingFrom(help, listed).join(QStringLiteral(" | "));
    QCOMPARE(inHelpOnly, QString());
    QCOMPARE(inPageOnly, QString());
}

void TestManPages::pageFormatsCleanly_data()
{
    QTest::addColumn<QString>("page");
    for (const ManPage &p : ManPages)
        QTest::newRow(p.name) << QString::fromUtf8(p.page);
}

void TestManPages::pageFormatsCleanly()
{
    QFETCH(QString, page);
    QProcess man;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    env.insert(QStringLiteral("MAN_KEEP_FORMATTING"), QStringLiteral("0"));
    man.setProcessEnvironment(env);
    man.start(QStringLiteral("man"), {QStringLiteral("--warnings"), QStringLiteral("-E"),
                                      QStringLiteral("UTF-8"), QStringLiteral("-l"), page});
    QVERIFY2(man.waitForFinished(30000), "man did not end");
    QCOMPARE(QString::fromUtf8(man.readAllStandardError()), QString());
    QCOMPARE(man.exitCode(), 0);
    QVERIFY(!man.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestManPages)
#include "tst_manpages.moc"
