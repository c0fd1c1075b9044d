// Options of tralvex-bom from one table, which both the parser and the help text read.
#include "commandline.h"

#include <QCommandLineParser>

#include <array>

namespace bom {

namespace {

// Turns the program's arguments into a ParsedCommandLine for the caller to act on; it prints
// nothing and ends nothing itself. parseCommandLine builds Qt's parser from the option rows, then
// checks in a fixed order: syntax, help, version, and last the values and how they combine. So
// --help wins over an unknown format name, but not over an unknown option.
enum class Opt { Format, FullNames, Output, PartsOnly, Verbose, Help, Version };

struct OptionRow
{
    Opt id;
    QStringList names; // short names first
    QString valueName; // empty: a flag
    QString help;
};

// An Opt value is also the index into byId in parseCommandLine, so the enum, these rows and that
// array's size of 7 must change together. The order of the rows only sets their order in the help
// text.
const std::array<OptionRow, 7> &optionTable()
{
    static const std::array<OptionRow, 7> rows{{
        {Opt::Format,
         {QStringLiteral("format")},
         QStringLiteral("FORMAT"),
         QStringLiteral("indented (the default), csv, parts or json")},
        {Opt::FullNames,
         {QStringLiteral("full-names")},
         {},
         QStringLiteral("names as the host gives them, \"/\" included (indented, csv)")},
        {Opt::Output,
         {QStringLiteral("o")},
         QStringLiteral("FILE"),
         QStringLiteral("write to FILE, whole or not at all (default: standard output)")},
        {Opt::PartsOnly,
         {QStringLiteral("parts-only")},
         {},
         QStringLiteral("leave the assemblies out of the parts list (parts)")},
        {Opt::Verbose,
         {QStringLiteral("verbose")},
         {},
         QStringLiteral("add the host call and its raw detail to a failure's sentence")},
        {Opt::Help,
         {QStringLiteral("h"), QStringLiteral("help")},
         {},
         QStringLiteral("show this help")},
        {Opt::Version, {QStringLiteral("version")}, {}, QStringLiteral("show the version")},
    }};
    return rows;
}

// One letter gets one dash and a longer name two, so the help row gives "-h, --help" and the
// output row "-o FILE".
QString spelled(const OptionRow &row)
{
    QStringList names;
    for (const QString &n : row.names)
        names << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
    QString s = names.join(QStringLiteral(", "));
    if (!row.valueName.isEmpty())
        s += u' ' + row.valueName;
    return s;
}

} // namespace

QString versionText()
{
    return QStringLiteral("tralvex-bom " TRALVEX_VERSION);
}

QString helpText()
{
    QString out = QStringLiteral(
        "Usage: tralvex-bom [OPTIONS] [FILE]\n"
        "Writes the bill of materials of an assembly in Tralvex: the active document, or FILE,\n"
        "which the host opens, makes active, and closes again if it was not open before.\n"
        "\n"
        "Options:\n");
    // The width of -20 pads on the right: "-o FILE" has 7 characters and gets 13 spaces, which
    // lines up the help texts.
    for (const OptionRow &row : optionTable())
        out += QStringLiteral("  %1  %2\n").arg(spelled(row), -20).arg(row.help);
    out += QStringLiteral(
        "\n"
        "Exit status: 0 when the bill was written, 1 when the host failed or the document is not\n"
        "an assembly, 2 on wrong usage.\n");
    return out;
}

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    ParsedCommandLine out;
    // Works on out by reference, so a check can end with return usage(...); options set before the
    // failing check stay in the result.
    auto usage = [&](const QString &why) {
        out.outcome = ParsedCommandLine::UsageError;
        out.error = why;
        return out;
    };

    QCommandLineParser parser;
    // Letters after a single dash are short options, or the value of one that takes a value:
    // -oout.txt names the file out.txt.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    std::array<QCommandLineOption *, 7> byId{};
    std::vector<std::unique_ptr<QCommandLineOption>> options;
    for (const OptionRow &row : optionTable()) {
        // Held by pointer so that the addresses in byId stay valid while the vector grows.
        options.push_back(std::make_unique<QCommandLineOption>(row.names, row.help, row.valueName));
        parser.addOption(*options.back());
        byId[std::size_t(row.id)] = options.back().get();
    }
    auto isSet = [&](Opt id) { return parser.isSet(*byId[std::size_t(id)]); };
    auto value = [&](Opt id) { return parser.value(*byId[std::size_t(id)]); };

    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (isSet(Opt::Help)) {
        out.outcome = ParsedCommandLine::Help;
        return out;
    }
    if (isSet(Opt::Version)) {
        out.outcome = ParsedCommandLine::Version;
        return out;
    }

    CommandOptions &o = out.options;
    if (isSet(Opt::Format)) {
        const QString f = value(Opt::Format);
        if (f == u"indented")
            o.form = IndentedFile;
        else if (f == u"csv")
            o.form = CsvFile;
        else if (f == u"parts")
            o.form = PartsListFile;
        else if (f == u"json")
            o.form = JsonTreeFile;
        else
            return usage(
                QStringLiteral("Unknown format '%1': choose indented, csv, parts or json.").arg(f));
    }
    o.fullNames = isSet(Opt::FullNames);
    o.partsOnly = isSet(Opt::PartsOnly);
    o.verbose = isSet(Opt::Verbose);
    // The form is indented unless --format says otherwise, so --parts-only alone is refused too.
    if (o.partsOnly && o.form != PartsListFile)
        return usage(QStringLiteral("--parts-only goes with --format parts."));
    if (isSet(Opt::Output)) {
        o.output = value(Opt::Output);
        // An explicit empty value, as in -o "", would otherwise pass for no -o and send the bill
        // to standard output.
        if (o.output.isEmpty())
            return usage(QStringLiteral("-o needs a file name."));
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        return usage(QStringLiteral("One FILE at most, not %1.").arg(files.size()));
    if (!files.isEmpty()) {
        o.file = files.front();
        // An empty name would otherwise stand for the active document, and the bill of another
        // assembly could be written without notice.
        if (o.file.isEmpty())
            return usage(QStringLiteral("FILE is empty."));
    }
    return out;
}

} // namespace bom
