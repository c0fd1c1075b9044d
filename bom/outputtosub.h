// The line output of the bill of materials: indented file, CSV file or screen text.
#pragma once

#include "reports.h"

#include <QFile>
#include <QStringEncoder>

#include <cstdint>
#include <memory>
#include <string>

namespace bom {

// The window offers the first three; the parts list and the JSON tree are the command line's.
enum OutputForm : std::int16_t {
    IndentedFile = 0,
    CsvFile = 1,
    ScreenPreview = 2,
    PartsListFile = 3,
    JsonTreeFile = 4
};

class PartsList;
class JsonTree;

class OutputToSub
{
  public:
    OutputToSub();
    ~OutputToSub();

    // Output state; lives as long as the program.
    std::int16_t OutputMode = 0;
    QString OutputTarget;
    QString ScreenText;

    // Sets OutputMode and OutputTarget; in the file forms creates or empties currentDir +
    // "/bom.txt" or "/csv.txt" and opens it. When the file cannot be created, shows why in a box
    // titled "BOM" and returns false: the scan must not run.
    bool BeginOutput(std::int16_t form, const QString &currentDir, MessageBoxes &boxes);

    // The file forms (indented, CSV, parts list, JSON tree) into a file the caller has opened
    // (a temporary file, standard output), which stays open after EndOutput. target names it in
    // sentences. A failed scan stops the writing there (abandon() does not empty such a file).
    // With partsOnly the parts list leaves the assemblies out. Returns false when the descriptor
    // cannot be used, shown as for BeginOutput.
    bool BeginOutputTo(std::int16_t form, int descriptor, const QString &target,
                       MessageBoxes &boxes, bool partsOnly = false);

    // After a completed scan, before EndOutput: writes what the parts list and the JSON tree
    // hold back until the walk has ended (the rows; the closing brackets). Nothing in the
    // other forms.
    void CompleteOutput();

    // Every component the walk visits, named or not, just before its line: its depth, its name as
    // the host gives it, and whether any component stands below it. The parts list and the JSON
    // tree are built from these (wantsComponents()); the other forms take only lines.
    void OutputComponent(std::int32_t level, QStringView fullName, bool hasChildren);
    bool wantsComponents() const { return m_parts || m_json; }

    // One line of the bill as three pieces, rendered by OutputMode. A write error is kept (see
    // failed()); later lines are dropped.
    void OutputTo(QStringView first, QStringView second, QStringView third);

    // Closes the file of the file forms. When a line could not be written, shows why in a box
    // titled "BOM" (once per scan) and returns false.
    bool EndOutput(MessageBoxes &boxes);

    // Whether writing the current file has failed; the scan stops when it has.
    bool failed() const { return !m_error.isEmpty(); }
    // Shows the write failure, once; EndOutput will not show it again. The file is emptied first,
    // so that no part of a bill passes for a whole one.
    void reportFailure(MessageBoxes &boxes);

    // Stops the writing as a write failure would: the walk ends before its next component, and
    // the failure's box shows this sentence instead of a write error.
    void stop(const QString &sentence);

    // For a scan that failed after lines went out: empties the file of the file forms and drops
    // every later line. Returns the sentence the failure's box ends with ("<path> has been left
    // empty."), or an empty text in the screen form.
    QString abandon();

  private:
    void reset();
    void append(QStringView text);
    // Bytes that are already in the file's encoding (the JSON tree's UTF-8).
    void appendBytes(const char *data, std::size_t size);
    // Moves what the JSON tree has written into the file's buffer.
    void takeJson();
    void flush();
    // Writes all of data or keeps the reason it could not.
    void writeAll(const char *data, qint64 size);

    QFile m_file;
    // Bytes not yet written; flushed when FlushSize is reached.
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_used = 0;
    QStringEncoder m_encoder;
    QString m_error;
    QString m_stopSentence;
    bool m_reported = false;
    bool m_abandoned = false;
    // The file was handed over by the caller: it is neither reopened nor closed here.
    bool m_borrowed = false;
    std::unique_ptr<PartsList> m_parts;
    std::unique_ptr<JsonTree> m_json;
};

// A CSV field: as it is, or quoted with doubled quotes when it holds a comma, a quote, CR or LF.
QString csvField(const QString &text);
bool needsCsvQuotes(QStringView text);

} // namespace bom
