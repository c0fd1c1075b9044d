// The command: output prepared first, then the document opened, scanned, and the host restored.
#include "bomcommand.h"

#include "bomsub.h"
#include "hostmessages.h"
#include "hostobjects.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace bom {

namespace {

const QString BoxTitle = QStringLiteral("BOM");

QString systemError(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

// Boxes that remember whether anything was shown: a later failure while the host is put back
// is then not told on top of the first one.
class CountingBoxes : public MessageBoxes
{
  public:
    explicit CountingBoxes(MessageBoxes &inner) : m_inner(inner) {}
    void show(const QString &text, const QString &title, MessageStyle style) override
    {
        ++shown;
        m_inner.show(text, title, style);
    }
    void showDetailed(const QString &text, const QString &title, MessageStyle style,
                      const QString &details) override
    {
        ++shown;
        m_inner.showDetailed(text, title, style, details);
    }
    int shown = 0;

  private:
    MessageBoxes &m_inner;
};

// The document given as FILE, opened and made active, and what to undo afterwards: the host's
// documents and its active one are put back as they were found.
class OpenedDocument
{
  public:
    OpenedDocument(std::shared_ptr<host::Transport> transport, MessageBoxes &boxes,
                   const std::function<void(bool)> &longCall)
        : m_transport(std::move(transport)), m_boxes(boxes), m_longCall(longCall)
    {
    }

    // Opens the file and makes it the active document; false after showing why.
    bool open(const QString &file);
    // Closes the document if it was not open before and makes the earlier active one active
    // again. A failure is shown only when nothing was shown before; false when it failed.
    bool restore(bool quiet);

  private:
    bool hostFailed(const host::HostError &error, const QString &activity)
    {
        const toolkit::UserMessage m = toolkit::hostFailureMessage(error, activity);
        m_boxes.showDetailed(m.text, BoxTitle, MessageStyle::Exclamation, m.details);
        return false;
    }

    std::shared_ptr<host::Transport> m_transport;
    MessageBoxes &m_boxes;
    const std::function<void(bool)> &m_longCall;
    host::HostApplication m_app;
    bool m_attached = false;
    QString m_activeBefore; // the title of the active document found, or empty for none
    QString m_title;        // of the document opened
    bool m_wasOpen = true;  // nothing to close until a document was opened here
};

// The progress of the scan, and the moment at which an interruption is noticed.
class WatchedProgress : public ScanProgress
{
  public:
    WatchedProgress(const CommandHooks &hooks, OutputToSub &output)
        : m_hooks(hooks), m_output(output)
    {
    }
    void linesWritten(long long count) override
    {
        if (m_hooks.progress)
            m_hooks.progress->linesWritten(count);
        if (m_hooks.interrupted && m_hooks.interrupted())
            m_output.stop(Interrupted);
    }
    static inline const QString Interrupted =
        QStringLiteral("Interrupted before the bill was complete.");

  private:
    const CommandHooks &m_hooks;
    OutputToSub &m_output;
};

const QString Opening = QStringLiteral("the document was being opened");
const QString Restoring = QStringLiteral("the documents were being put back as they were");

bool OpenedDocument::open(const QString &file)
{
    QString path = file;
    if (!isHostPath(file)) {
        const QFileInfo local(file);
        if (!local.exists()) {
            m_boxes.show(QStringLiteral("Could not open %1: there is no such file.").arg(file),
                         BoxTitle, MessageStyle::Exclamation);
            return false;
        }
        // The host has a working folder of its own; its titles are the real file's name.
        path = local.canonicalFilePath();
    }

    auto app = host::createHostApplication(m_transport);
    if (!app)
        return hostFailed(app.error(), Opening);
    m_app = app.value();
    auto before = m_app.ActiveDoc();
    if (!before)
        return hostFailed(before.error(), Opening);
    if (!before->isEmpty()) {
        auto title = before->GetTitle();
        if (!title)
            return hostFailed(title.error(), Opening);
        m_activeBefore = *title;
    }
    m_attached = true;

    // A document of that title is open when the host can activate it; OpenDoc would then answer
    // that document and must not be undone by a close.
    const QString name = path.mid(qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')) + 1);
    auto probe = m_app.ActivateDoc(name);
    if (!probe)
        return hostFailed(probe.error(), Opening);
    const bool openBefore = !probe->isEmpty();

    host::HostDocument doc;
    for (std::int16_t type : openTypesFor(path)) {
        if (m_longCall)
            m_longCall(true);
        auto opened = m_app.OpenDoc(path, type);
        if (m_longCall)
            m_longCall(false);
        if (!opened)
            return hostFailed(opened.error(), Opening);
        if (!opened->isEmpty()) {
            doc = *opened;
            break;
        }
    }
    if (doc.isEmpty()) {
        m_boxes.show(QStringLiteral("Tralvex could not open %1.").arg(file), BoxTitle,
                     MessageStyle::Exclamation);
        return false;
    }
    m_wasOpen = openBefore;
    auto title = doc.GetTitle();
    if (!title)
        return hostFailed(title.error(), Opening);
    m_title = *title;
    auto active = m_app.ActivateDoc(m_title);
    if (!active)
        return hostFailed(active.error(), Opening);
    return true;
}

bool OpenedDocument::restore(bool quiet)
{
    if (!m_attached)
        return true;
    auto failed = [&](const host::HostError &error) {
        return quiet ? false : hostFailed(error, Restoring);
    };
    if (!m_wasOpen && !m_title.isEmpty()) {
        if (auto closed = m_app.CloseDoc(m_title); !closed.ok())
            return failed(closed.error());
    }
    if (!m_activeBefore.isEmpty()) {
        auto active = m_app.ActivateDoc(m_activeBefore);
        if (!active)
            return failed(active.error());
    }
    return true;
}

} // namespace

bool isHostPath(const QString &file)
{
    static const QRegularExpression drive(QStringLiteral(R"(^[A-Za-z]:[\\/])"));
    return drive.match(file).hasMatch();
}

QList<std::int16_t> openTypesFor(const QString &file)
{
    const QString lower = file.toLower();
    if (lower.endsWith(u".trxmod"))
        return {host::DocPart};
    if (lower.endsWith(u".trxasm"))
        return {host::DocAssembly};
    if (lower.endsWith(u".trxdrw"))
        return {host::DocDrawing};
    if (lower.endsWith(u".stp") || lower.endsWith(u".step"))
        return {host::DocAssembly, host::DocPart};
    return {host::DocAssembly, host::DocPart, host::DocDrawing};
}

bool WholeFile::create(const QString &path)
{
    m_path = path;
    const QFileInfo info(path);
    m_target =
        info.isSymLink() && info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    if (QFileInfo(m_target).isDir()) {
        m_error = QStringLiteral("Could not write %1: it is a folder.").arg(path);
        return false;
    }
    const QFileInfo target(m_target);
    m_temp.setFileTemplate(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                           QStringLiteral(".XXXXXX"));
    m_temp.setAutoRemove(true);
    if (!m_temp.open()) {
        m_error = QStringLiteral("Could not write %1: %2.").arg(path, m_temp.errorString());
        return false;
    }
    return true;
}

bool WholeFile::commit()
{
    const int fd = descriptor();
    struct stat earlier;
    mode_t mode;
    if (::stat(QFile::encodeName(m_target).constData(), &earlier) == 0) {
        mode = earlier.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    auto fail = [&](int e) {
        m_error = QStringLiteral("Could not write %1: %2.").arg(m_path, systemError(e));
        return false;
    };
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    if (::fsync(fd) != 0)
        return fail(errno);
    if (std::rename(QFile::encodeName(m_temp.fileName()).constData(),
                    QFile::encodeName(m_target).constData()) != 0)
        return fail(errno);
    m_temp.setAutoRemove(false);
    m_temp.close();
    return true;
}

int RunBomCommand(const CommandOptions &options, const std::shared_ptr<host::Transport> &transport,
                  MessageBoxes &shownBoxes, const CommandHooks &hooks)
{
    const auto &onTemporaryFile = hooks.onTemporaryFile;
    CountingBoxes boxes(shownBoxes);
    // Where the bill goes is settled before the host is reached: a file that cannot be written
    // costs no scan.
    std::unique_ptr<WholeFile> file;
    int descriptor = STDOUT_FILENO;
    QString target = QStringLiteral("standard output");
    if (!options.output.isEmpty()) {
        file = std::make_unique<WholeFile>();
        if (!file->create(options.output)) {
            boxes.show(file->error(), BoxTitle, MessageStyle::Exclamation);
            return 1;
        }
        if (onTemporaryFile)
            onTemporaryFile(file->temporaryPath());
        descriptor = file->descriptor();
        target = options.output;
    }
    struct Forget
    {
        const std::function<void(const QString &)> &tell;
        ~Forget()
        {
            if (tell)
                tell(QString());
        }
    } forget{onTemporaryFile};

    OutputToSub output;
    BOMSub scan(output);
    if (!output.BeginOutputTo(options.form, descriptor, target, boxes, options.partsOnly))
        return 1;

    OpenedDocument document(transport, boxes, hooks.longCall);
    WatchedProgress progress(hooks, output);
    auto interrupted = [&] {
        if (!hooks.interrupted || !hooks.interrupted())
            return false;
        boxes.show(WatchedProgress::Interrupted, BoxTitle, MessageStyle::Exclamation);
        return true;
    };
    bool ok = options.file.isEmpty() || document.open(options.file);
    if (ok && interrupted())
        ok = false;
    if (ok) {
        // The parts list names parts by the last part of the name; the JSON tree gives both.
        const int useFull = options.form == PartsListFile  ? 0
                            : options.form == JsonTreeFile ? 1
                                                           : int(options.fullNames);
        scan.RunBom(options.form, transport, boxes, useFull, &progress);
        ok = scan.ScanDone;
        if (ok)
            output.CompleteOutput();
    }
    ok = output.EndOutput(boxes) && ok;
    ok = document.restore(boxes.shown > 0) && ok;
    if (ok && file && !file->commit()) {
        boxes.show(file->error(), BoxTitle, MessageStyle::Exclamation);
        ok = false;
    }
    return ok ? 0 : 1;
}

} // namespace bom
