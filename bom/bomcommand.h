// tralvex-bom's command: the bill of one assembly, from the active document or a file, to
// standard output or a file written whole, the host left as found.
#pragma once

#include "commandline.h"
#include "reports.h"
#include "transport.h"

#include <QTemporaryFile>

#include <functional>
#include <memory>

namespace bom {

// A file written whole or not at all: the bytes go to a temporary file beside it, which commit()
// renames over it; until then, and when anything fails, the earlier file stays as it was and the
// temporary file is removed (by the destructor at the latest).
class WholeFile
{
  public:
    // Creates the temporary file; false with the sentence in error() when that cannot be done.
    bool create(const QString &path);
    int descriptor() const { return int(m_temp.handle()); }
    // The temporary file's path while it exists, for removal on a signal.
    QString temporaryPath() const { return m_temp.fileName(); }
    // Gives the file the earlier file's mode (a new one's from the umask), syncs and renames it.
    bool commit();
    QString error() const { return m_error; }

  private:
    QString m_path;   // as the user gave it, for sentences
    QString m_target; // what the rename replaces: a symbolic link's target, not the link
    QTemporaryFile m_temp;
    QString m_error;
};

// Whether a FILE argument is a host path ("C:\tralvex\samples\Gearbox.TRXASM"): a drive letter,
// a colon and a separator. Anything else is a path of this machine.
bool isHostPath(const QString &file);

// The document types to ask OpenDoc for, in order, by the file's extension: one type for the
// host's own documents, assembly then part for STEP files (which open as either), all three
// otherwise.
QList<std::int16_t> openTypesFor(const QString &file);

// What the command needs of the program around it besides the transport; every member may be
// left empty.
struct CommandHooks
{
    ScanProgress *progress = nullptr;
    // Told the path of -o's temporary file while it exists, and an empty text once it is gone.
    std::function<void(const QString &)> onTemporaryFile;
    // Around OpenDoc, which may read a large file for minutes: lets the transport wait longer
    // for that one answer (true) and then as long as before (false).
    std::function<void(bool)> longCall;
    // Whether the user asked the command to stop (Ctrl+C): asked between steps and every few
    // hundred components, it ends the scan, still puts the host back, and fails with the
    // sentence "Interrupted before the bill was complete."
    std::function<bool()> interrupted;
};

// Runs the command and returns its exit status: 0 when the bill was written (and the host left
// as found), 1 on any failure, whose sentence the boxes show.
int RunBomCommand(const CommandOptions &options, const std::shared_ptr<host::Transport> &transport,
                  MessageBoxes &boxes, const CommandHooks &hooks = {});

} // namespace bom
