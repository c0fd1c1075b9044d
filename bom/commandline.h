// The options of tralvex-bom, its --help text and its usage errors.
#pragma once

#include "outputtosub.h"

#include <QString>
#include <QStringList>

namespace bom {

struct CommandOptions
{
    std::int16_t form = IndentedFile; // IndentedFile, CsvFile, PartsListFile or JsonTreeFile
    bool fullNames = false;
    bool partsOnly = false;
    bool verbose = false;
    QString output; // empty: standard output
    QString file;   // empty: the host's active document
};

struct ParsedCommandLine
{
    enum Outcome { Run, Help, Version, UsageError };
    Outcome outcome = Run;
    CommandOptions options;
    QString error; // for UsageError: what was wrong, one sentence
};

// arguments: the program's arguments, its name first.
ParsedCommandLine parseCommandLine(const QStringList &arguments);

// What --help prints: the usage line, what the program does, and every option.
QString helpText();
// What --version prints: "tralvex-bom 0.1".
QString versionText();

} // namespace bom
