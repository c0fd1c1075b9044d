// The stand-in Tralvex host's model: open documents and the automation members that act on them,
// with no bus of its own (sim/bus serves it).
#pragma once

#include "hostvalue.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

struct Document;
enum class DocType : std::int16_t;

class SimHost
{
  public:
    // driveRoot: the folder holding drive folders; drive letter X maps to <driveRoot>/drive_x.
    explicit SimHost(QString driveRoot);
    ~SimHost();
    SimHost(const SimHost &) = delete;
    SimHost &operator=(const SimHost &) = delete;

    // One automation call as the bus delivered it (object path, member, args, kind). Journals the
    // call first, then answers. Unknown object -> StaleObject, unknown member -> UnknownMember,
    // arguments not matching host::findMember(...)->in -> BadArguments. Never throws.
    host::HostResult<host::Value> invoke(const host::Call &call);
    // The same for a member given by name, as a bus delivers it: a name that no kind of object
    // has is journaled as it came and answered UnknownMember.
    host::HostResult<host::Value> invoke(const QByteArray &path, std::string_view member,
                                         QList<host::Value> args, host::CallKind kind);

    // Journals a call that the bus layer refuses before it reaches a member (no such object,
    // member or signature), as it came: the arguments read, or the signature they had when they
    // could not be read. The bus layer sends the refusal.
    void recordRefused(const QByteArray &path, std::string_view member,
                       const QList<host::Value> &args, const QString &unreadSignature = {});

    // Whether a path names a live object ("/Component/17").
    bool hasObject(std::string_view path) const;

    // --- control surface (also used by main.cpp for the FILE arguments)
    // Opens a document file (a host path such as C:\tralvex\... or an ordinary path) and makes it
    // active. Returns "" on success or an error sentence naming the file and the place (line:col).
    QString open(const QString &path);
    bool activate(const QString &title); // by title (file name with extension)
    void selectPoint(double x, double y,
                     double z); // the active document's selection: that point, count 1
    void clearSelection();      // count 0, no point
    // One line per open document: "<*| > <title>\t<type word>\t<file path>", "*" marks the active
    // one; a document with unsaved changes has a fourth field, "unsaved", or "recovered, unsaved"
    // when it was reopened from a recovery file.
    QStringList documents() const;
    // "" = active document; "<name>\t<type>\t<suppressed|active>".
    QStringList features(const QString &title) const;
    // "" = active document; "line x1 y1 z1 x2 y2 z2", "circle xc yc zc r",
    // "text \"N8\" x y z h angle".
    QStringList entities(const QString &title) const;
    // Every automation call received, in order (Call::toString()). Past JournalLimit calls the
    // journal ends with one note line counting the calls it no longer holds; texts longer than
    // JournalTextLimit are kept cut, and a note line counts the characters dropped.
    QStringList journal() const;
    QStringList messages() const; // texts received by SendMsgToUser, in order, capped likewise

    // A page of the journal or of the messages: at most count lines from offset, fewer when the
    // next line would take the lines' UTF-8 bytes (plus 8 a line) past byteBudget; at least one
    // line whenever one is left. *total is the number of lines there are, note lines included.
    QStringList journalPage(std::uint64_t offset, std::uint64_t count, std::size_t byteBudget,
                            std::uint64_t *total) const;
    QStringList messagesPage(std::uint64_t offset, std::uint64_t count, std::size_t byteBudget,
                             std::uint64_t *total) const;
    // Saves a document ("" = active) to its file: "" or an error sentence.
    QString saveByTitle(const QString &title);
    // The open document of that title ("" = active) for a look at it; nullptr with *why set to
    // the sentence that says there is none.
    const Document *documentToShow(const QString &title, QString *why) const;
    int rebuildCount(const QString &title) const;

    // Whether ExitApp has been answered: the bus layer sends the reply, then calls onExit.
    bool exitRequested() const { return m_exitRequested; }
    std::function<void()> onExit;

    // Whether an open document holds changes not saved to its file.
    bool hasUnsavedChanges() const;

    // --- recovery (sim/model/recovery.h): what the host does not lose when it ends
    // At start, before any other document: reopens every document of the recovery folder as
    // recovered, with its unsaved changes, in its old order. Returns one sentence per file: the
    // document reopened, or why the file was skipped (it stays where it is).
    QStringList recover();
    // When the host ends: writes every document with unsaved changes to its recovery file.
    // Returns one sentence per such document: where its changes are, or why they are not kept.
    QStringList keepUnsaved();
    // "<title>\t<file path>\t<recovery file>" for each open recovered document.
    QStringList recovered() const;
    // Drops the recovered changes of an open recovered document: its recovery file goes and it
    // is read again from its own file (closed when that cannot be read). "" or why not.
    QString discard(const QString &title);
    // Moves every handle counter on by count, as that many handles would: for tests of long
    // sessions.
    void skipHandles(std::uint64_t count);
    // --- for a listener that shows the model (the host's window)
    // What a call or a control request may have changed; every call also counts as CallReceived.
    enum Change : unsigned {
        CallReceived = 1,
        DocumentsChanged = 2, // opened, closed, activated or saved
        FeaturesChanged = 4,  // suppression
        ParametersChanged = 8,
        EntitiesChanged = 16,
        SelectionChanged = 32,
        MessagesChanged = 64,
        Rebuilt = 128,
    };
    // Told after every automation call and control request, on the calling thread. It must be
    // cheap (a scan makes one call per member): note the change and update later.
    std::function<void(unsigned changes)> onChange;
    const std::vector<std::unique_ptr<Document>> &openDocuments() const { return m_documents; }
    const Document *activeDocument() const { return m_active; }
    bool close(const QString &title); // by title; false when none is open by that name
    std::size_t callCount() const { return m_callCount; }
    QString lastCall() const; // the last automation call received, "" before the first

    static constexpr std::size_t JournalLimit = 2'000'000;
    // The most characters of one text argument the journal keeps, and of all of them together.
    static constexpr qsizetype JournalTextLimit = 4096;
    static constexpr std::uint64_t JournalTextBudget = 64u << 20;
    // The most characters of one message kept, and of all messages; the most messages kept.
    static constexpr qsizetype MessageTextLimit = 65536;
    static constexpr std::uint64_t MessageTextBudget = 16u << 20;
    static constexpr std::size_t MessagesLimit = 100'000;
    // The most characters of a message the log shows.
    static constexpr qsizetype LogTextLimit = 200;

  private:
    struct Located;
    struct JournalEntry;
    struct Handlers;

    host::HostResult<host::Value> answer(const host::Call &call);

    // The members, each carried out on a checked call.
    host::Value activeDoc(const Located &at, const host::Call &call);
    host::Value sendMsgToUser(const Located &at, const host::Call &call);
    host::Value openDoc(const Located &at, const host::Call &call);
    host::Value activateDoc(const Located &at, const host::Call &call);
    host::Value closeDoc(const Located &at, const host::Call &call);
    host::Value exitApp(const Located &at, const host::Call &call);
    host::Value getTitle(const Located &at, const host::Call &call);
    host::Value getType(const Located &at, const host::Call &call);
    host::Value getActiveConfiguration(const Located &at, const host::Call &call);
    host::Value selectionManager(const Located &at, const host::Call &call);
    host::Value setAddToDB(const Located &at, const host::Call &call);
    host::Value createEntity(const Located &at, const host::Call &call);
    host::Value firstFeature(const Located &at, const host::Call &call);
    host::Value selectByID(const Located &at, const host::Call &call);
    host::Value editSuppression(const Located &at, const host::Call &call);
    host::Value editRebuild(const Located &at, const host::Call &call);
    host::Value parameter(const Located &at, const host::Call &call);
    host::Value save(const Located &at, const host::Call &call);
    host::Value getRootComponent(const Located &at, const host::Call &call);
    host::Value componentName(const Located &at, const host::Call &call);
    host::Value getChildren(const Located &at, const host::Call &call);
    host::Value featureName(const Located &at, const host::Call &call);
    host::Value getNextFeature(const Located &at, const host::Call &call);
    host::Value getSelectionPoint(const Located &at, const host::Call &call);
    host::Value getSelectedObjectCount(const Located &at, const host::Call &call);
    host::Value systemValue(const Located &at, const host::Call &call);
    void record(const host::Call &call);
    QString entryText(const JournalEntry &e) const;
    void changed(unsigned changes)
    {
        if (onChange)
            onChange(changes);
    }
    void recordText(QString text);
    // The text as the journal keeps it: cut past JournalTextLimit or the budget, and counted.
    QString journalText(const QString &text);
    QString journalLine(std::size_t index) const;
    std::uint64_t journalLines() const;
    std::uint64_t messageLines() const;
    QString messageLine(std::size_t index) const;
    Document *findDocument(const QString &title) const;
    Document *documentFor(const QString &title) const; // "" = active
    // Opens (or finds) a document; sets *error when it fails.
    Document *openDocument(const QString &path, std::optional<DocType> expected, QString *error);
    void closeDocument(Document *doc);
    // Adds a loaded document with fresh handles; it becomes active.
    Document *adopt(std::unique_ptr<Document> doc);
    // After a document was written to its own file: its recovery file is no longer needed.
    void saved(Document &doc);
    bool locate(std::string_view path, Located &out) const;

    QString m_driveRoot;
    std::vector<std::unique_ptr<Document>> m_documents; // in order of opening
    Document *m_active = nullptr;
    std::uint64_t m_nextDocument = 1;
    std::uint64_t m_nextConfiguration = 1;
    std::uint64_t m_nextComponent = 1;
    std::uint64_t m_nextFeature = 1;
    std::uint64_t m_nextParameter = 1;
    std::uint64_t m_nextSelection = 1;
    QStringList m_messages;
    std::uint64_t m_messageChars = 0;
    std::uint64_t m_messagesDropped = 0;     // messages not kept at all
    std::uint64_t m_messageCharsDropped = 0; // characters cut from kept ones
    bool m_exitRequested = false;

    std::vector<JournalEntry> m_journal;
    std::vector<QList<host::Value>> m_journalArgs;
    std::vector<QString> m_journalText; // calls that do not fit the compact form
    std::size_t m_journalDropped = 0;
    std::uint64_t m_journalChars = 0;
    std::uint64_t m_journalCharsDropped = 0;
    std::size_t m_callCount = 0;
    QString m_lastUnrecorded; // the last call once the journal is full
};

// The kind of object a path of this host names: Document for "/Document/3", Application for
// "/Application"; nullopt for the empty handle "/" and for paths of no known kind. The layout of
// the paths is this host's own; clients never read it.
std::optional<host::ObjectKind> kindOfPath(std::string_view path);

// Maps a host path ("C:\tralvex\samples\x.TRXMOD", "\" read as "/") to a file under driveRoot;
// an ordinary path ("/home/u/a.TRXASM", "models/a.TRXASM") is returned as it is.
QString resolveHostPath(const QString &hostPath, const QString &driveRoot);
// The default drive root: $XDG_DATA_HOME/tralvex-sim (~/.local/share/tralvex-sim).
QString defaultDriveRoot();
// Copies the samples from sourceDir into <driveRoot>/drive_c/tralvex/samples/, keeping the
// subfolders; never overwrites a file that exists. Returns "" or an error sentence.
QString installSamples(const QString &sourceDir, const QString &driveRoot);

} // namespace sim
