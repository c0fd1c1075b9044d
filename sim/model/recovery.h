// Recovery files: the unsaved changes of a document kept when the host ends, in a folder of the
// host's own, and read back at its next start.
#pragma once

#include <QString>

namespace sim {

struct Document;

// <driveRoot>/recovery: the drive root is the host's data folder unless --root names another.
QString recoveryFolder(const QString &driveRoot);

// The recovery file of a document in that folder: "<16 hex digits>-<title>", the digits from
// the document's file path, so that documents of one title from different folders never share
// one and the name still ends in the document's extension.
QString recoveryFilePath(const QString &folder, const Document &doc);

// Writes the document's whole text, after one line naming its own file and its place among the
// open documents, to its recovery file; atomically, never over the document's own file. The
// folder is made (0700) when missing. Returns "" or an error sentence.
QString writeRecoveryFile(const QString &folder, const Document &doc, int position,
                          QString *written);

// Reads a recovery file into doc: its content, and the file path and title of the document it
// belongs to, whose file must still exist. Returns "" or the sentence saying why it is skipped
// (not a recovery file, a fault in its text with line and column, the document's file gone).
QString readRecoveryFile(const QString &path, Document &doc, int *position);

} // namespace sim
