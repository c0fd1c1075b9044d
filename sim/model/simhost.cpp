// The stand-in host's automation members, answered from the open documents.
#include "simhost.h"

#include "document.h"
#include "jsontree.h"
#include "members.h"
#include "recovery.h"
#include "signature.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <charconv>

// Answers automation calls, made by object path and member name, from a list of open documents
// held in memory. A call is journaled, resolved to a document by locate(), checked by
// host::checkCall() and run by its handler from one table; changed() then reports what it may have
// touched. adopt() gives each document the number ranges its handles are built from, so that paths
// resolve by arithmetic. The control functions further down work on the same documents without
// journaling, and keepUnsaved() and recover() carry unsaved work from one session to the next.
Q_LOGGING_CATEGORY(lcSimHost, "tralvex.sim", QtInfoMsg)

namespace sim {

using host::Call;
using host::CallKind;
using host::Handle;
using host::HostError;
using host::HostErrorCode;
using host::HostResult;
using host::Value;

// Takes the name between the first two slashes, or the whole rest when there is no second one. The
// number is not looked at, so a result does not mean that the object exists; parsePath() and
// locate() settle that.
std::optional<host::ObjectKind> kindOfPath(std::string_view path)
{
    if (path.size() < 2 || path[0] != '/')
        return std::nullopt;
    path.remove_prefix(1);
    return host::kindFromName(path.substr(0, path.find('/')));
}

namespace {

using Kind = host::ObjectKind;
using M = host::Member;

// "/Kind/n" with n a positive number written without leading zeros, or "/Application".
bool parsePath(std::string_view path, Kind *kind, std::uint64_t *number)
{
    if (path == host::ApplicationPath) {
        *kind = Kind::Application;
        *number = 0;
        return true;
    }
    const std::optional<Kind> found = kindOfPath(path);
    if (!found || *found == Kind::Application)
        return false;
    *kind = *found;
    const std::string_view k = host::kindName(*kind);
    // The start is clipped to the path's length because substr() throws when it lies past the end.
    // In "/Document/12" the name has 8 letters, so the digits start at index 10; a path that is
    // too short yields no digits and is refused below.
    const std::string_view digits =
        path.substr(k.size() + 2 <= path.size() ? k.size() + 2 : path.size());
    if (path.size() < k.size() + 3 || path[k.size() + 1] != '/' || digits.empty() ||
        digits[0] == '0')
        return false;
    // from_chars accepts no sign or blank here and reports a number past 64 bits in ec; comparing
    // ptr with the end refuses "12x". As leading zeros are refused too, a number has one spelling,
    // which lets a journal entry rebuild the path from kind and number.
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), *number);
    return res.ec == std::errc() && res.ptr == digits.data() + digits.size();
}

// Writes the form that parsePath() reads, so the two must change together. 24 bytes hold any
// 64-bit number, which has at most 20 digits. Not for Application, whose path carries no number.
Handle makeHandle(Kind kind, std::uint64_t n)
{
    const std::string_view k = host::kindName(kind);
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, n);
    QByteArray path;
    path.reserve(qsizetype(k.size() + 2) + (res.ptr - digits));
    path.append('/');
    path.append(k.data(), qsizetype(k.size()));
    path.append('/');
    path.append(digits, res.ptr - digits);
    return Handle(std::move(path));
}

// The first test must come first, since n - base would wrap for an n below base. Base 10 and count
// 3 accept 10, 11 and 12; a count of 0 accepts nothing.
bool inRange(std::uint64_t n, std::uint64_t base, std::size_t count)
{
    return n >= base && n - base < count;
}

// Sets the suppression of a feature and of every feature that depends on it, however indirectly.
void setWithDependents(Document &doc, std::int32_t start, bool suppressed)
{
    // seen ends the walk when features depend on each other in a ring, and stops one reached by
    // two ways from being expanded twice. The explicit stack spares long chains from recursion.
    std::vector<char> seen(doc.features.size(), 0);
    std::vector<std::int32_t> todo{start};
    while (!todo.empty()) {
        const std::int32_t f = todo.back();
        todo.pop_back();
        if (seen[std::size_t(f)])
            continue;
        seen[std::size_t(f)] = 1;
        doc.features[std::size_t(f)].suppressed = suppressed;
        for (std::int32_t d : doc.features[std::size_t(f)].dependents)
            todo.push_back(d);
    }
}

// What a member may change in the model, as a listener is told.
unsigned changeOf(const Call &call)
{
    // Decided by the member, whatever the outcome: a refused or failed call reports the same
    // change as one that worked. A new member that alters the model needs a case here, or
    // listeners hear only of a call.
    switch (call.member) {
    case M::ApplicationSendMsgToUser:
        return SimHost::CallReceived | SimHost::MessagesChanged;
    case M::ApplicationOpenDoc:
    case M::ApplicationActivateDoc:
    case M::ApplicationCloseDoc:
    case M::DocumentSave:
        return SimHost::CallReceived | SimHost::DocumentsChanged;
    case M::DocumentCreateLineVB:
    case M::DocumentCreateCircleVB:
    case M::DocumentCreateText:
        return SimHost::CallReceived | SimHost::EntitiesChanged;
    case M::DocumentSelectByID:
        return SimHost::CallReceived | SimHost::SelectionChanged;
    case M::DocumentEditSuppress:
    case M::DocumentEditUnSuppress:
    case M::DocumentEditUnsuppressDependent:
        return SimHost::CallReceived | SimHost::FeaturesChanged;
    case M::DocumentEditRebuild:
        return SimHost::CallReceived | SimHost::Rebuilt;
    case M::ParameterSystemValue:
        return call.kind == CallKind::PropertySet
                   ? SimHost::CallReceived | SimHost::ParametersChanged
                   : SimHost::CallReceived;
    default:
        return SimHost::CallReceived;
    }
}

} // namespace

// What locate() found. doc stays null for the Application, so that kind's handlers must not use
// it. index is the object's number less its document's base, and has a meaning only for kinds that
// are numbered by range.
struct SimHost::Located
{
    Kind kind = Kind::Application;
    Document *doc = nullptr;
    std::int32_t index = 0; // within the document, for its configurations, components, ...
};

// A journaled call in 16 bytes: the object by kind and number, the member by its index in the
// member table; arguments and calls of no known form are kept aside.
struct SimHost::JournalEntry
{
    std::uint64_t number;
    std::int16_t member; // -1: the whole call is in m_journalText[extra]
    std::uint8_t kind;
    std::uint8_t callKind;
    std::int32_t extra; // arguments in m_journalArgs[extra], -1 for none
};

SimHost::SimHost(QString driveRoot) : m_driveRoot(std::move(driveRoot)) {}

SimHost::~SimHost() = default;

namespace {
// The text cut to at most keep characters, a cut one marked with an ellipsis; *dropped counts
// the characters left out. A surrogate pair is never split.
QString cutText(const QString &text, qsizetype keep, std::uint64_t *dropped)
{
    if (text.size() <= keep)
        return text;
    // A high surrogate in the last kept place would lose its partner, so the cut moves one back:
    // with keep 5 and a pair at indexes 4 and 5, four units stay. The ellipsis comes on top, so a
    // cut text can be keep + 1 units long.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    *dropped += std::uint64_t(text.size() - keep);
    return text.left(keep) + QChar(0x2026);
}
} // namespace

QString SimHost::journalText(const QString &text)
{
    // The subtraction is guarded because m_journalChars can pass the budget, as the ellipsis of a
    // cut text is counted too. With nothing left, keep is 0 and any text that is not empty shrinks
    // to the ellipsis alone.
    const std::uint64_t left =
        m_journalChars < JournalTextBudget ? JournalTextBudget - m_journalChars : 0;
    const qsizetype keep =
        qsizetype(std::min<std::uint64_t>(std::uint64_t(JournalTextLimit), left));
    QString kept = cutText(text, keep, &m_journalCharsDropped);
    m_journalChars += std::uint64_t(kept.size());
    return kept;
}

// Journals a call as finished text, for calls that do not fit the compact form. It counts the call
// itself, so callers must not. Once the journal is full only the newest call is held, in
// m_lastUnrecorded, where lastCall() finds it.
void SimHost::recordText(QString text)
{
    ++m_callCount;
    if (m_journal.size() >= JournalLimit) {
        ++m_journalDropped;
        std::uint64_t ignored = 0;
        m_lastUnrecorded = cutText(text, JournalTextLimit, &ignored);
        return;
    }
    // extra is the index the text gets from the push_back that follows, so these two steps must
    // keep their order.
    m_journal.push_back(JournalEntry{0, -1, 0, 0, std::int32_t(m_journalText.size())});
    m_journalText.push_back(journalText(text));
}

// Entry for a call given by path and name. A member that is found goes on to the other invoke(),
// which journals and answers it. A name that is not found has no member id to make a Call from, so
// it is journaled and refused here.
HostResult<Value> SimHost::invoke(const QByteArray &path, std::string_view member,
                                  QList<Value> args, CallKind kind)
{
    const std::optional<Kind> objectKind =
        kindOfPath(std::string_view(path.constData(), std::size_t(path.size())));
    const host::MemberInfo *m = objectKind ? host::findMember(*objectKind, member) : nullptr;
    if (m)
        return invoke(Call{Handle(path), m->id, std::move(args), kind});

    // A name no kind of object has: journaled as it came, then refused.
    const QString name = QString::fromUtf8(member.data(), qsizetype(member.size()));
    if (kind == CallKind::Method) {
        recordRefused(path, member, args);
    } else {
        recordText(Handle(path).displayName() + QLatin1Char('.') + name);
        changed(CallReceived);
    }
    // A missing object is reported before a missing member, so a caller holding a handle to a
    // closed document learns that the handle is stale, not that the name is wrong.
    if (!hasObject(std::string_view(path.constData(), std::size_t(path.size()))))
        return HostError::make(HostErrorCode::StaleObject, Handle(path).displayName(), name,
                               QStringLiteral("no object at %1").arg(QString::fromUtf8(path)));
    return HostError::make(HostErrorCode::UnknownMember, Handle(path).displayName(), name,
                           QStringLiteral("no member \"%1\"").arg(name));
}

// Journals a method call that has no Call to print, spelled out here as object.member(arguments).
// A signature that is not empty adds a note of the argument types after the values. The listener
// is told here, so callers need not do it.
void SimHost::recordRefused(const QByteArray &path, std::string_view member,
                            const QList<Value> &args, const QString &unreadSignature)
{
    // Past a full journal only the last call is kept: its texts are cut, not counted.
    const bool full = m_journal.size() >= JournalLimit;
    auto keep = [&](const QString &text) {
        std::uint64_t ignored = 0;
        return full ? cutText(text, JournalTextLimit, &ignored) : journalText(text);
    };
    QStringList parts;
    for (const Value &a : args) {
        if (const auto *text = std::get_if<QString>(&a))
            parts << host::formatValue(keep(*text));
        else
            parts << host::formatValue(a);
    }
    if (!unreadSignature.isEmpty())
        parts << QStringLiteral("<arguments of type (%1)>").arg(unreadSignature);
    const QString name = keep(QString::fromUtf8(member.data(), qsizetype(member.size())));
    recordText(keep(Handle(path).displayName()) + QLatin1Char('.') + name + QLatin1Char('(') +
               parts.join(QStringLiteral(", ")) + QLatin1Char(')'));
    changed(CallReceived);
}

// Uses the compact form when entryText() can rebuild the path from kind and number; a malformed
// path or a full journal goes to recordText(). Each call is counted once, since recordText()
// counts for itself and returns before the increment below.
void SimHost::record(const Call &call)
{
    Kind kind;
    std::uint64_t number;
    if (m_journal.size() >= JournalLimit ||
        !parsePath(std::string_view(call.object.path().constData(),
                                    std::size_t(call.object.path().size())),
                   &kind, &number)) {
        recordText(call.toString());
        return;
    }
    ++m_callCount;
    std::int32_t extra = -1;
    if (!call.args.isEmpty()) {
        extra = std::int32_t(m_journalArgs.size());
        m_journalArgs.push_back(call.args);
        // Only the journal's copy is cut: writing through back() detaches the implicitly shared
        // list, so the handler that runs next still sees the whole text.
        for (Value &a : m_journalArgs.back())
            if (auto *text = std::get_if<QString>(&a))
                *text = journalText(*text);
    }
    m_journal.push_back(JournalEntry{number, std::int16_t(call.member), std::uint8_t(kind),
                                     std::uint8_t(call.kind), extra});
}

std::uint64_t SimHost::journalLines() const
{
    // Up to two closing lines follow the entries, one for calls and one for characters left out.
    // journalLine() must serve them in this order and under the same conditions.
    return m_journal.size() + (m_journalDropped > 0 ? 1 : 0) + (m_journalCharsDropped > 0 ? 1 : 0);
}

QString SimHost::journalLine(std::size_t index) const
{
    if (index >= m_journal.size()) {
        // With 3 entries and both counts above zero, index 3 gives the full-journal line and index
        // 4 the cut texts; with only characters dropped, index 3 falls through to the second.
        // Larger indexes are not caught, so callers stay below journalLines().
        if (index == m_journal.size() && m_journalDropped > 0)
            return QStringLiteral(
                       "(journal full: %1 later calls are not recorded; it holds at most %2)")
                .arg(m_journalDropped)
                .arg(JournalLimit);
        return QStringLiteral("(journal: %1 characters of long texts are not recorded; it keeps "
                              "%2 of each text and %3 in all)")
            .arg(m_journalCharsDropped)
            .arg(JournalTextLimit)
            .arg(JournalTextBudget);
    }
    return entryText(m_journal[index]);
}

QString SimHost::entryText(const JournalEntry &e) const
{
    // The reverse of record(): member -1 means ready text, otherwise path and call are built again
    // and printed, with long texts as they were cut. Application takes its fixed path, as
    // makeHandle() would add a number.
    if (e.member < 0)
        return m_journalText[std::size_t(e.extra)];
    Call c{Kind(e.kind) == Kind::Application
               ? Handle(QByteArray(host::ApplicationPath.data(),
                                   qsizetype(host::ApplicationPath.size())))
               : makeHandle(Kind(e.kind), e.number),
           M(e.member),
           {},
           CallKind(e.callKind)};
    if (e.extra >= 0)
        c.args = m_journalArgs[std::size_t(e.extra)];
    return c.toString();
}

std::uint64_t SimHost::messageLines() const
{
    return std::uint64_t(m_messages.size()) + (m_messagesDropped > 0 ? 1 : 0) +
           (m_messageCharsDropped > 0 ? 1 : 0);
}

QString SimHost::messageLine(std::size_t index) const
{
    const auto kept = std::size_t(m_messages.size());
    if (index < kept)
        return m_messages[qsizetype(index)];
    if (index == kept && m_messagesDropped > 0)
        return QStringLiteral("(%1 later messages are not kept; at most %2 messages and %3 "
                              "characters are)")
            .arg(m_messagesDropped)
            .arg(MessagesLimit)
            .arg(MessageTextBudget);
    return QStringLiteral("(%1 characters of long messages are not kept; each keeps at most %2)")
        .arg(m_messageCharsDropped)
        .arg(MessageTextLimit);
}

namespace {
// Collects lines from offset until count, total or the byte budget is reached, for both journal
// and messages. The first line is taken whatever its size, so a reader that pages on by the number
// of lines received does not get stuck on one longer than the budget.
QStringList pageOf(std::uint64_t offset, std::uint64_t count, std::size_t byteBudget,
                   std::uint64_t total, const std::function<QString(std::size_t)> &line)
{
    QStringList out;
    std::size_t used = 0;
    for (std::uint64_t i = offset; i < total && std::uint64_t(out.size()) < count; ++i) {
        QString text = line(std::size_t(i));
        std::size_t bytes = 0;
        for (QChar c : text) {
            const char16_t u = c.unicode();
            // UTF-8 length without encoding: 1 byte below 0x80, 2 below 0x800, else 3. A surrogate
            // pair takes 4 bytes, counted as 3 for the high half and 1 for the low.
            bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : QChar::isLowSurrogate(u) ? 1 : 3;
        }
        // Each line is charged 8 bytes on top of its text. With a budget of 100 and lines of 40
        // bytes, two fit at 96 and a third would make 144.
        if (!out.isEmpty() && used + bytes + 8 > byteBudget)
            break;
        used += bytes + 8;
        out << std::move(text);
    }
    return out;
}
} // namespace

QStringList SimHost::journalPage(std::uint64_t offset, std::uint64_t count, std::size_t byteBudget,
                                 std::uint64_t *total) const
{
    *total = journalLines();
    return pageOf(offset, count, byteBudget, *total,
                  [this](std::size_t i) { return journalLine(i); });
}

QStringList SimHost::messagesPage(std::uint64_t offset, std::uint64_t count, std::size_t byteBudget,
                                  std::uint64_t *total) const
{
    *total = messageLines();
    return pageOf(offset, count, byteBudget, *total,
                  [this](std::size_t i) { return messageLine(i); });
}

QStringList SimHost::journal() const
{
    std::uint64_t total = 0;
    return journalPage(0, UINT64_MAX, SIZE_MAX, &total);
}

QString SimHost::lastCall() const
{
    // After a call has been dropped, the newest one is the unrecorded text and not the last entry.
    if (m_journalDropped > 0)
        return m_lastUnrecorded;
    return m_journal.empty() ? QString() : entryText(m_journal.back());
}

// Turns a path into a document and an index. The ranges given out by adopt() do not overlap, so at
// most one document claims a number, and a closed document is no longer in the list, so its
// handles find nothing.
bool SimHost::locate(std::string_view path, Located &out) const
{
    Kind kind;
    std::uint64_t n;
    if (!parsePath(path, &kind, &n))
        return false;
    out.kind = kind;
    if (kind == Kind::Application)
        return true;
    for (const auto &d : m_documents) {
        Document &doc = *d;
        bool found = false;
        switch (kind) {
        case Kind::Document:
            found = n == doc.id;
            break;
        case Kind::Selection:
            found = n == doc.selectionId;
            break;
        case Kind::Configuration:
            found = inRange(n, doc.configurationBase, doc.configurations.size());
            // Base 5 and number 7 give index 2. This is written before found is tested, so for a
            // number out of range it means nothing: out may be read only when locate() returns
            // true.
            out.index = std::int32_t(n - doc.configurationBase);
            break;
        case Kind::Component:
            found = inRange(n, doc.componentBase, doc.components.size());
            out.index = std::int32_t(n - doc.componentBase);
            break;
        case Kind::Feature:
            found = inRange(n, doc.featureBase, doc.features.size());
            out.index = std::int32_t(n - doc.featureBase);
            break;
        case Kind::Parameter:
            found = inRange(n, doc.parameterBase, doc.parameters.size());
            out.index = std::int32_t(n - doc.parameterBase);
            break;
        default:
            break;
        }
        if (found) {
            out.doc = &doc;
            return true;
        }
    }
    return false;
}

bool SimHost::hasObject(std::string_view path) const
{
    Located where;
    return locate(path, where);
}

// The call is journaled before it is answered, so refused calls appear too. The listener is told
// last, so that it finds the model as the call left it.
HostResult<Value> SimHost::invoke(const Call &call)
{
    record(call);
    HostResult<Value> result = answer(call);
    changed(changeOf(call));
    return result;
}

// Each member's handler, one row a member in the order of host::Member: a row missing or out of
// place does not build (the static_assert in answer(); a row left out shifts the ids of those after
// it, and one missing at the end leaves a row of the first member). Each handler runs on a call the
// member table has checked: the object exists and has the member, and the arguments have its
// signature.
struct SimHost::Handlers
{
    using Handler = Value (SimHost::*)(const Located &, const Call &);
    struct Row
    {
        host::Member member;
        Handler handler;
    };
    static constexpr std::array<Row, host::MemberCount> Table{{
        {M::ApplicationActiveDoc, &SimHost::activeDoc},
        {M::ApplicationSendMsgToUser, &SimHost::sendMsgToUser},
        {M::ApplicationOpenDoc, &SimHost::openDoc},
        {M::ApplicationActivateDoc, &SimHost::activateDoc},
        {M::ApplicationCloseDoc, &SimHost::closeDoc},
        {M::ApplicationExitApp, &SimHost::exitApp},
        {M::DocumentGetTitle, &SimHost::getTitle},
        {M::DocumentGetType, &SimHost::getType},
        {M::DocumentGetActiveConfiguration, &SimHost::getActiveConfiguration},
        {M::DocumentSelectionManager, &SimHost::selectionManager},
        {M::DocumentSetAddToDB, &SimHost::setAddToDB},
        {M::DocumentCreateLineVB, &SimHost::createEntity},
        {M::DocumentCreateCircleVB, &SimHost::createEntity},
        {M::DocumentCreateText, &SimHost::createEntity},
        {M::DocumentFirstFeature, &SimHost::firstFeature},
        {M::DocumentSelectByID, &SimHost::selectByID},
        {M::DocumentEditSuppress, &SimHost::editSuppression},
        {M::DocumentEditUnSuppress, &SimHost::editSuppression},
        {M::DocumentEditUnsuppressDependent, &SimHost::editSuppression},
        {M::DocumentEditRebuild, &SimHost::editRebuild},
        {M::DocumentParameter, &SimHost::parameter},
        {M::DocumentSave, &SimHost::save},
        {M::ConfigurationGetRootComponent, &SimHost::getRootComponent},
        {M::ComponentName, &SimHost::componentName},
        {M::ComponentGetChildren, &SimHost::getChildren},
        {M::FeatureName, &SimHost::featureName},
        {M::FeatureGetNextFeature, &SimHost::getNextFeature},
        {M::SelectionGetSelectionPointInSketchSpace, &SimHost::getSelectionPoint},
        {M::SelectionGetSelectedObjectCount, &SimHost::getSelectedObjectCount},
        {M::ParameterSystemValue, &SimHost::systemValue},
    }};
    // Row i must carry member id i, because answer() indexes the table by id without a search.
    static constexpr bool complete()
    {
        for (std::size_t i = 0; i < Table.size(); ++i)
            if (std::size_t(Table[i].member) != i)
                return false;
        return true;
    }
};

HostResult<Value> SimHost::answer(const Call &call)
{
    // The order matters: checkCall() needs the kind that locate() found, and the handlers rely on
    // both when they use indexes and std::get without tests of their own.
    Located at;
    const QByteArray &path = call.object.path();
    if (!locate(std::string_view(path.constData(), std::size_t(path.size())), at))
        return HostError::staleObject(
            call, QStringLiteral("no object at %1").arg(QString::fromUtf8(path)));
    if (auto refused = host::checkCall(call, at.kind))
        return *refused;
    static_assert(Handlers::complete(),
                  "every member needs its handler's row, in the order of host::Member");
    return (this->*Handlers::Table[std::size_t(call.member)].handler)(at, call);
}

namespace {
// For checked calls only: std::get throws when the argument holds another type. The reference
// points into call.args and lives no longer than the call.
const QString &textArg(const Call &call, int i)
{
    return std::get<QString>(call.args[i]);
}
double realArg(const Call &call, int i)
{
    return std::get<double>(call.args[i]);
}
Value feature(const Document &doc, std::int32_t index)
{
    return makeHandle(Kind::Feature, doc.featureBase + index);
}
} // namespace

// --- Application

Value SimHost::activeDoc(const Located &, const Call &)
{
    return m_active ? makeHandle(Kind::Document, m_active->id) : Handle();
}

Value SimHost::sendMsgToUser(const Located &, const Call &call)
{
    const QString &text = textArg(call, 0);
    // The log has its own limit, and its cut goes to a local count so that it does not add to the
    // message characters reported as dropped. A message is logged even when it is no longer kept.
    std::uint64_t cut = 0;
    const QString shown = cutText(text, LogTextLimit, &cut);
    qCInfo(lcSimHost).noquote() << "Message to the user:" << printable(shown);
    // Past this test the budget less the characters so far is above zero, so the subtraction below
    // cannot wrap. The last message kept may overrun the budget by its ellipsis; this test then
    // drops those after it.
    if (std::size_t(m_messages.size()) >= MessagesLimit || m_messageChars >= MessageTextBudget) {
        ++m_messagesDropped;
        return host::Empty{};
    }
    const qsizetype keep = qsizetype(std::min<std::uint64_t>(std::uint64_t(MessageTextLimit),
                                                             MessageTextBudget - m_messageChars));
    m_messages << cutText(text, keep, &m_messageCharsDropped);
    m_messageChars += std::uint64_t(m_messages.back().size());
    return host::Empty{};
}

Value SimHost::openDoc(const Located &, const Call &call)
{
    const std::int16_t type = std::get<std::int16_t>(call.args[1]);
    // Tested before the cast, which would take any number. A caller whose document cannot be
    // opened gets just an empty handle; the reason goes to the log.
    if (type < host::DocPart || type > host::DocDrawing) {
        qCWarning(lcSimHost) << "OpenDoc: unknown document type" << type;
        return Handle();
    }
    QString error;
    Document *d = openDocument(textArg(call, 0), DocType(type), &error);
    if (!d) {
        qCWarning(lcSimHost).noquote() << printable(error);
        return Handle();
    }
    return makeHandle(Kind::Document, d->id);
}

Value SimHost::activateDoc(const Located &, const Call &call)
{
    Document *d = findDocument(textArg(call, 0));
    if (!d)
        return Handle();
    m_active = d;
    return makeHandle(Kind::Document, d->id);
}

Value SimHost::closeDoc(const Located &, const Call &call)
{
    if (Document *d = findDocument(textArg(call, 0)))
        closeDocument(d);
    return host::Empty{};
}

Value SimHost::exitApp(const Located &, const Call &)
{
    // Only a flag is set: the documents stay open and the call is answered as usual.
    m_exitRequested = true;
    return host::Empty{};
}

// --- Document

Value SimHost::getTitle(const Located &at, const Call &)
{
    return at.doc->title;
}

Value SimHost::getType(const Located &at, const Call &)
{
    return std::int32_t(at.doc->type);
}

Value SimHost::getActiveConfiguration(const Located &at, const Call &)
{
    const Document &doc = *at.doc;
    if (doc.type != DocType::Assembly || doc.activeConfiguration < 0)
        return Handle();
    return makeHandle(Kind::Configuration, doc.configurationBase + doc.activeConfiguration);
}

Value SimHost::selectionManager(const Located &at, const Call &)
{
    return makeHandle(Kind::Selection, at.doc->selectionId);
}

Value SimHost::setAddToDB(const Located &at, const Call &call)
{
    at.doc->addToDB = std::get<bool>(call.args[0]);
    at.doc->modified = true;
    return host::Empty{};
}

Value SimHost::createEntity(const Located &at, const Call &call)
{
    Entity e;
    // first is the argument that goes to v[0]. A text entity has its string in argument 0, so its
    // argument 1 goes to v[0]; lines and circles start at argument 0. entities() prints 6, 4 or 5
    // values by kind and must agree with what is stored here.
    int first = 0;
    switch (call.member) {
    case M::DocumentCreateLineVB:
        e.kind = Entity::Line;
        break;
    case M::DocumentCreateCircleVB:
        e.kind = Entity::Circle;
        break;
    default:
        e.kind = Entity::Text;
        e.text = textArg(call, 0);
        first = 1;
        break;
    }
    for (int i = first; i < call.args.size(); ++i)
        e.v[i - first] = realArg(call, i);
    at.doc->entities.push_back(std::move(e));
    at.doc->modified = true;
    return true;
}

Value SimHost::firstFeature(const Located &at, const Call &)
{
    // Starts the walk that getNextFeature() continues in stored order; an empty handle ends it, at
    // once when there are no features.
    return at.doc->features.empty() ? Value(Handle()) : feature(*at.doc, 0);
}

Value SimHost::selectByID(const Located &at, const Call &call)
{
    Document &doc = *at.doc;
    // The old selection is dropped first, so a search that finds nothing leaves nothing selected.
    doc.selectedFeature = -1;
    doc.selectionCount = 0;
    // By name through the index, so that a walk selecting every feature stays linear.
    if (doc.featureByName.isEmpty())
        for (std::size_t i = doc.features.size(); i-- > 0;) // the first of a name is kept
            doc.featureByName.insert(doc.features[i].name, std::int32_t(i));
    // The index is filled by the first search and used again by later ones, so it holds only while
    // the names and order of the features stay as they are.
    const auto first = doc.featureByName.constFind(textArg(call, 0));
    if (first == doc.featureByName.constEnd())
        return false;
    // Names may repeat with different types, so the scan starts at the first feature of that name
    // and goes on until the type fits too. With the name at 2 and 5 and the wanted type at 5, it
    // starts at 2 and stops at 5.
    for (std::size_t i = std::size_t(*first); i < doc.features.size(); ++i) {
        if (doc.features[i].name == textArg(call, 0) && doc.features[i].type == textArg(call, 1)) {
            doc.selectedFeature = std::int32_t(i);
            doc.selectionCount = 1;
            for (int k = 0; k < 3; ++k)
                doc.selectionPoint[k] = realArg(call, 2 + k);
            return true;
        }
    }
    return false;
}

Value SimHost::editSuppression(const Located &at, const Call &call)
{
    Document &doc = *at.doc;
    // Also the answer after selectPoint(), which selects a point without a feature.
    if (doc.selectedFeature < 0)
        return false;
    // Plain unsuppress touches the selected feature alone. EditSuppress and
    // EditUnsuppressDependent carry on to its dependents, the comparison passing true for the
    // first and false for the second.
    if (call.member == M::DocumentEditUnSuppress)
        doc.features[std::size_t(doc.selectedFeature)].suppressed = false;
    else
        setWithDependents(doc, doc.selectedFeature, call.member == M::DocumentEditSuppress);
    doc.modified = true;
    return true;
}

Value SimHost::editRebuild(const Located &at, const Call &)
{
    // Nothing is recomputed and the document is not marked modified; rebuildCount() reports the
    // number.
    ++at.doc->rebuilds;
    return true;
}

Value SimHost::parameter(const Located &at, const Call &call)
{
    const Document &doc = *at.doc;
    const auto it = doc.parameterIndex.constFind(textArg(call, 0));
    if (it == doc.parameterIndex.constEnd())
        return Handle();
    return makeHandle(Kind::Parameter, doc.parameterBase + *it);
}

Value SimHost::save(const Located &at, const Call &)
{
    const QString error = saveDocument(*at.doc);
    if (!error.isEmpty()) {
        qCWarning(lcSimHost).noquote() << printable(error);
        return false;
    }
    // Must follow only a successful write, as it deletes the recovery file, which may hold the
    // only copy of the changes on disk.
    saved(*at.doc);
    return true;
}

// --- Configuration, Component, Feature, Selection, Parameter

Value SimHost::getRootComponent(const Located &at, const Call &)
{
    const Document &doc = *at.doc;
    const std::int32_t root = doc.configurations[std::size_t(at.index)].root;
    return root < 0 ? Handle() : makeHandle(Kind::Component, doc.componentBase + root);
}

Value SimHost::componentName(const Located &at, const Call &)
{
    // The qualifier is needed because the member of the same name hides the free function.
    return sim::componentName(*at.doc, at.index);
}

Value SimHost::getChildren(const Located &at, const Call &)
{
    const Document &doc = *at.doc;
    const Component &c = doc.components[std::size_t(at.index)];
    host::HandleList children;
    children.reserve(c.childCount);
    for (std::int32_t i = 0; i < c.childCount; ++i) {
        // The children are a run of childCount entries in childLinks, each a component's index. A
        // negative entry becomes an empty handle and is not skipped, so places in the list match
        // those in the document.
        const std::int32_t child = doc.childLinks[std::size_t(c.firstChild + i)];
        children.append(child < 0 ? Handle()
                                  : makeHandle(Kind::Component, doc.componentBase + child));
    }
    return children;
}

Value SimHost::featureName(const Located &at, const Call &)
{
    return at.doc->features[std::size_t(at.index)].name;
}

Value SimHost::getNextFeature(const Located &at, const Call &)
{
    if (std::size_t(at.index) + 1 >= at.doc->features.size())
        return Handle();
    return feature(*at.doc, at.index + 1);
}

Value SimHost::getSelectionPoint(const Located &at, const Call &call)
{
    const Document &doc = *at.doc;
    // The one selection has number 1; another number, or no selection, gives an empty list and no
    // error.
    if (std::get<std::int32_t>(call.args[0]) != 1 || doc.selectionCount == 0)
        return host::DoubleList{};
    return host::DoubleList{doc.selectionPoint[0], doc.selectionPoint[1], doc.selectionPoint[2]};
}

Value SimHost::getSelectedObjectCount(const Located &at, const Call &)
{
    return at.doc->selectionCount;
}

Value SimHost::systemValue(const Located &at, const Call &call)
{
    // A reference, so that the assignment below changes the document itself. A set marks it
    // modified even when the value stays the same.
    double &value = at.doc->parameters[std::size_t(at.index)].value;
    if (call.kind == CallKind::PropertySet) {
        value = realArg(call, 0);
        at.doc->modified = true;
        return host::Empty{};
    }
    return value;
}

// --- documents

Document *SimHost::findDocument(const QString &title) const
{
    // File names compare without regard to letter case, as on the host's own file system.
    for (const auto &d : m_documents)
        if (d->title.compare(title, Qt::CaseInsensitive) == 0)
            return d.get();
    return nullptr;
}

Document *SimHost::documentFor(const QString &title) const
{
    return title.isEmpty() ? m_active : findDocument(title);
}

// Opens a file, or finds the document already open from it, and makes it active. A failure sets
// *error, returns null and leaves the list and the active document alone. expected is empty when
// any type will do, so wrongType(), which reads it, may be called only where it is set.
Document *SimHost::openDocument(const QString &path, std::optional<DocType> expected,
                                QString *error)
{
    const QString local = resolveHostPath(path, m_driveRoot);
    const QFileInfo info(local);
    if (!info.exists()) {
        *error = QStringLiteral("%1: no such file").arg(local);
        return nullptr;
    }
    // The canonical path has links and ".." resolved, so one file reached by two paths compares
    // equal below and is not opened twice.
    const QString file = info.canonicalFilePath();
    auto wrongType = [&](DocType got) {
        *error = QStringLiteral("%1: the document is a %2, not a %3")
                     .arg(file, docTypeWord(got), docTypeWord(*expected));
    };
    for (const auto &d : m_documents) {
        if (d->filePath == file) {
            if (expected && d->type != *expected) {
                wrongType(d->type);
                return nullptr;
            }
            m_active = d.get();
            return d.get();
        }
    }
    // Titles must stay distinct, since findDocument() knows a document by title alone; files of
    // one name from two folders are not open together.
    if (Document *same = findDocument(info.fileName())) {
        *error = QStringLiteral("%1: a document named %2 is already open from %3")
                     .arg(file, same->title, same->filePath);
        return nullptr;
    }
    // Loaded before it is listed, so a fault part-way or a wrong type just frees it.
    auto doc = std::make_unique<Document>();
    const QString loadError = loadDocument(file, *doc);
    if (!loadError.isEmpty()) {
        *error = loadError;
        return nullptr;
    }
    if (expected && doc->type != *expected) {
        wrongType(doc->type);
        return nullptr;
    }
    return adopt(std::move(doc));
}

// Takes over a loaded document, numbers its objects and makes it active. Each kind has its own
// counter: with m_nextFeature at 1, a document of 3 features gets 1 to 3 and the next document
// starts at 4. The counters only grow here, so closing a document does not free its numbers. The
// ranges are sized now, so the numbered lists must not grow later, or their numbers would run into
// the next document's.
Document *SimHost::adopt(std::unique_ptr<Document> doc)
{
    doc->id = m_nextDocument++;
    doc->selectionId = m_nextSelection++;
    doc->configurationBase = m_nextConfiguration;
    m_nextConfiguration += doc->configurations.size();
    doc->componentBase = m_nextComponent;
    m_nextComponent += doc->components.size();
    doc->featureBase = m_nextFeature;
    m_nextFeature += doc->features.size();
    doc->parameterBase = m_nextParameter;
    m_nextParameter += doc->parameters.size();
    // The list holds pointers, so the documents keep their addresses, and m_active its target,
    // when it reallocates.
    m_documents.push_back(std::move(doc));
    m_active = m_documents.back().get();
    return m_active;
}

void SimHost::saved(Document &doc)
{
    doc.modified = false;
    // The document's own file now holds the changes. Clearing the path also stops documents(),
    // recovered() and discard() from treating the document as recovered.
    if (!doc.recoveryFile.isEmpty()) {
        QFile::remove(doc.recoveryFile);
        doc.recoveryFile.clear();
    }
}

void SimHost::closeDocument(Document *doc)
{
    // Closed unsaved, as any document: the recovered changes go with it.
    if (!doc->recoveryFile.isEmpty())
        QFile::remove(doc->recoveryFile);
    // The erase destroys the document, so doc must not be read after this loop; below only its
    // address is compared.
    for (auto it = m_documents.begin(); it != m_documents.end(); ++it) {
        if (it->get() == doc) {
            m_documents.erase(it);
            break;
        }
    }
    // The document opened last among those left becomes active, as the host's next window.
    if (m_active == doc)
        m_active = m_documents.empty() ? nullptr : m_documents.back().get();
}

// --- control surface

QString SimHost::open(const QString &path)
{
    QString error;
    const bool opened = openDocument(path, std::nullopt, &error);
    changed(DocumentsChanged);
    // File names may hold control characters too: the sentence shows them escaped.
    return opened ? QString() : printable(error);
}

bool SimHost::activate(const QString &title)
{
    Document *d = findDocument(title);
    if (d)
        m_active = d;
    changed(DocumentsChanged);
    return d != nullptr;
}

bool SimHost::close(const QString &title)
{
    Document *d = findDocument(title);
    if (d)
        closeDocument(d);
    changed(DocumentsChanged);
    return d != nullptr;
}

void SimHost::selectPoint(double x, double y, double z)
{
    if (!m_active)
        return;
    // A bare point counts as one selected object but belongs to no feature, so the suppress
    // members have nothing to act on until a feature is selected.
    m_active->selectedFeature = -1;
    m_active->selectionCount = 1;
    m_active->selectionPoint[0] = x;
    m_active->selectionPoint[1] = y;
    m_active->selectionPoint[2] = z;
    changed(SelectionChanged);
}

void SimHost::clearSelection()
{
    if (!m_active)
        return;
    m_active->selectedFeature = -1;
    m_active->selectionCount = 0;
    changed(SelectionChanged);
}

QStringList SimHost::documents() const
{
    QStringList out;
    for (const auto &d : m_documents) {
        // All four texts go into one arg() call, which fills the places in a single pass, so a
        // "%1" inside a title or path is not taken for a placeholder.
        QString line = QStringLiteral("%1 %2\t%3\t%4")
                           .arg(d.get() == m_active ? QStringLiteral("*") : QStringLiteral(" "),
                                d->title, docTypeWord(d->type), d->filePath);
        if (d->modified)
            line += d->recoveryFile.isEmpty() ? QStringLiteral("\tunsaved")
                                              : QStringLiteral("\trecovered, unsaved");
        out << line;
    }
    return out;
}

QStringList SimHost::features(const QString &title) const
{
    QStringList out;
    if (const Document *d = documentFor(title))
        for (const Feature &f : d->features)
            out << QStringLiteral("%1\t%2\t%3")
                       .arg(f.name, f.type,
                            f.suppressed ? QStringLiteral("suppressed") : QStringLiteral("active"));
    return out;
}

QStringList SimHost::entities(const QString &title) const
{
    QStringList out;
    const Document *d = documentFor(title);
    if (!d)
        return out;
    for (const Entity &e : d->entities) {
        QStringList parts;
        const int count = e.kind == Entity::Line ? 6 : e.kind == Entity::Circle ? 4 : 5;
        switch (e.kind) {
        case Entity::Line:
            parts << QStringLiteral("line");
            break;
        case Entity::Circle:
            parts << QStringLiteral("circle");
            break;
        case Entity::Text:
            parts << QStringLiteral("text") << host::formatValue(e.text);
            break;
        }
        for (int i = 0; i < count; ++i)
            parts << host::formatDouble(e.v[i]);
        out << parts.join(QLatin1Char(' '));
    }
    return out;
}

QStringList SimHost::messages() const
{
    std::uint64_t total = 0;
    return messagesPage(0, UINT64_MAX, SIZE_MAX, &total);
}

bool SimHost::hasUnsavedChanges() const
{
    for (const auto &d : m_documents)
        if (d->modified)
            return true;
    return false;
}

void SimHost::skipHandles(std::uint64_t count)
{
    // Documents opened later get higher numbers; those already open keep theirs. With a count of
    // 100, a next feature number of 4 becomes 104.
    for (std::uint64_t *next : {&m_nextDocument, &m_nextConfiguration, &m_nextComponent,
                                &m_nextFeature, &m_nextParameter, &m_nextSelection})
        *next += count;
}

const Document *SimHost::documentToShow(const QString &title, QString *why) const
{
    Document *d = documentFor(title);
    if (!d)
        *why = title.isEmpty()
                   ? QStringLiteral("no document is open")
                   : QStringLiteral("no open document is titled %1").arg(printable(title));
    return d;
}

QString SimHost::saveByTitle(const QString &title)
{
    QString why;
    Document *d = documentFor(title);
    if (!d) {
        // Called for its sentence alone, as the document is already known to be missing.
        documentToShow(title, &why);
        return why;
    }
    const QString error = saveDocument(*d);
    if (error.isEmpty())
        saved(*d);
    changed(DocumentsChanged);
    return error;
}

// Reads the recovery files, sorts them by position, then adopts their documents. A file that
// cannot be used adds a line to the report and stays on disk. The file of a reopened document
// stays as well, until saved() or closeDocument() removes it, so the recovered text outlasts a
// session that ends early.
QStringList SimHost::recover()
{
    QStringList report;
    const QString folder = recoveryFolder(m_driveRoot);
    struct Found
    {
        int position;
        QString path;
        std::unique_ptr<Document> doc;
    };
    std::vector<Found> found;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        // Recovery files end in the document's extension; the temporary file of a write that
        // never finished does not, and is never read.
        DocType type;
        if (!typeOfFileName(name, &type))
            continue;
        auto doc = std::make_unique<Document>();
        int position = 0;
        if (const QString why = readRecoveryFile(path, *doc, &position); !why.isEmpty()) {
            report << QStringLiteral("%1; skipped, the file stays").arg(printable(why));
            continue;
        }
        found.push_back(Found{position, path, std::move(doc)});
    }
    // Sorted before any is adopted, because adoption sets the handle numbers and the last one
    // adopted becomes active. Equal positions, such as the 0 of headers without one, keep the name
    // order of the listing.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found &a, const Found &b) { return a.position < b.position; });
    for (Found &f : found) {
        // Tested here and not while reading, so that it also catches two recovery files of one
        // title: the first is open by then and the second is skipped.
        Document *same = findDocument(f.doc->title);
        if (same) {
            report << QStringLiteral("%1: the changes of %2; skipped, the file stays, as %3 is "
                                     "already open from %4")
                          .arg(printable(f.path), printable(f.doc->filePath),
                               printable(same->title), printable(same->filePath));
            continue;
        }
        // The content is not yet in the document's own file, and without this flag keepUnsaved()
        // would pass it by.
        f.doc->modified = true;
        f.doc->recoveryFile = f.path;
        Document *d = adopt(std::move(f.doc));
        report << QStringLiteral("reopened %1 with the unsaved changes of its last session, from "
                                 "%2; Save writes them to %3")
                      .arg(printable(d->title), printable(f.path), printable(d->filePath));
    }
    if (!found.empty())
        changed(DocumentsChanged);
    return report;
}

QStringList SimHost::keepUnsaved()
{
    QStringList report;
    const QString folder = recoveryFolder(m_driveRoot);
    // Counts only documents that reach the write: with A and C modified and B not, A gets 0 and C
    // gets 1. recover() sorts by this number, which restores their order.
    int position = 0;
    for (const auto &d : m_documents) {
        if (!d->modified)
            continue;
        if (d->readOnly) {
            report << QStringLiteral("the unsaved changes of %1 are not kept: the host does not "
                                     "write files of its kind")
                          .arg(printable(d->title));
            continue;
        }
        QString written;
        const QString why = writeRecoveryFile(folder, *d, position++, &written);
        report << (why.isEmpty() ? QStringLiteral("kept the unsaved changes of %1 in %2; the next "
                                                  "start reopens them")
                                       .arg(printable(d->title), printable(written))
                                 : QStringLiteral("the unsaved changes of %1 are lost: %2")
                                       .arg(printable(d->title), printable(why)));
    }
    return report;
}

QStringList SimHost::recovered() const
{
    QStringList out;
    for (const auto &d : m_documents)
        if (!d->recoveryFile.isEmpty())
            out << QStringLiteral("%1\t%2\t%3").arg(d->title, d->filePath, d->recoveryFile);
    return out;
}

// Drops recovered changes by closing the document and loading its own file afresh. The reloaded
// one is a new document at the end of the list with new handle numbers, so handles to the old one
// become stale. If loading fails, the document stays closed.
QString SimHost::discard(const QString &title)
{
    Document *d = findDocument(title);
    if (!d || d->recoveryFile.isEmpty()) {
        changed(DocumentsChanged);
        return QStringLiteral("no recovered document is titled %1").arg(printable(title));
    }
    // closeDocument() and adopt() can both change m_active, so another active document is
    // remembered and put back at the end. Null means that d was active itself, and then their
    // choice stands.
    Document *active = m_active == d ? nullptr : m_active;
    // Copied now, because closeDocument() destroys d.
    const QString file = d->filePath;
    closeDocument(d); // removes the recovery file
    auto fresh = std::make_unique<Document>();
    QString why = loadDocument(file, *fresh);
    if (why.isEmpty())
        adopt(std::move(fresh));
    if (active)
        m_active = active;
    changed(DocumentsChanged);
    return why.isEmpty() ? QString()
                         : QStringLiteral("the recovered changes are dropped, but %1 is closed: %2")
                               .arg(printable(title), printable(why));
}

int SimHost::rebuildCount(const QString &title) const
{
    const Document *d = documentFor(title);
    return d ? d->rebuilds : 0;
}

// --- paths and samples

QString resolveHostPath(const QString &hostPath, const QString &driveRoot)
{
    // Only an ASCII letter and a colon make a drive path; isLetter() alone would accept letters of
    // other scripts. A path such as "/home/x" comes back unchanged.
    const bool drivePath = hostPath.size() >= 2 && hostPath.at(1) == QLatin1Char(':') &&
                           hostPath.at(0).unicode() < 128 && hostPath.at(0).isLetter();
    if (!drivePath)
        return hostPath;
    // The folders below the drive, with "." and ".." resolved so that a path never leaves it.
    QStringList folders;
    const QString rest = hostPath.mid(2);
    qsizetype start = 0;
    // Runs one step past the end, so that the last part is taken without a separator behind it.
    // "C:\a\b\..\c" leaves the folders a and c and gives drive_c/a/c below the root; a ".." with
    // no folder left to remove is ignored.
    for (qsizetype i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest.at(i) != QLatin1Char('\\') && rest.at(i) != QLatin1Char('/'))
            continue;
        const QStringView part = QStringView(rest).mid(start, i - start);
        start = i + 1;
        if (part.isEmpty() || part == u".")
            continue;
        if (part == u"..") {
            if (!folders.isEmpty())
                folders.removeLast();
            continue;
        }
        folders << part.toString();
    }
    // The letter is lowered, so that C: and c: share one folder; the folder names keep their case.
    QString out = driveRoot + QStringLiteral("/drive_") + hostPath.at(0).toLower();
    if (!folders.isEmpty())
        out += QLatin1Char('/') + folders.join(QLatin1Char('/'));
    return out;
}

QString defaultDriveRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/tralvex-sim");
}

// Copies the sample tree, subfolders included, to the samples folder of drive C:. Files already
// there are left alone, so a later run adds what is missing without undoing the user's edits. The
// first failure ends the run with a sentence, and the copies made before it stay.
QString installSamples(const QString &sourceDir, const QString &driveRoot)
{
    const QDir source(sourceDir);
    if (!source.exists())
        return QStringLiteral("The sample folder %1 does not exist.").arg(sourceDir);
    const QString target = driveRoot + QStringLiteral("/drive_c/tralvex/samples");
    QDirIterator it(sourceDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = target + QLatin1Char('/') + source.relativeFilePath(from);
        if (QFileInfo::exists(to))
            continue;
        if (!QDir().mkpath(QFileInfo(to).absolutePath()))
            return QStringLiteral("The folder %1 cannot be created.")
                .arg(QFileInfo(to).absolutePath());
        if (!QFile::copy(from, to))
            return QStringLiteral("The sample %1 cannot be copied to %2.").arg(from, to);
        // Installed samples are read-only; the copies are the user's to change and save.
        QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::WriteOwner |
                                      QFileDevice::ReadOwner);
    }
    return QString();
}

} // namespace sim
