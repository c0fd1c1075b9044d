// The walk: the children of a component asked for together, a line for every named component.
#include "traverseassysub.h"

#include "together.h"

#include <QHash>

#include <algorithm>
#include <optional>
#include <vector>

namespace bom {

QString TrimToLastSlash(const QString &text, const QString &separator)
{
    if (separator.isEmpty())
        return text;
    if (separator.size() == 1) {
        // Matches of one character cannot overlap: the last one decides.
        const qsizetype at = text.lastIndexOf(separator.front());
        return at < 0 ? text : text.mid(at + 1);
    }
    // Each match drops the text up to and including its first character, then the search starts
    // again on what remains: for a one-character separator that leaves what follows the last one.
    qsizetype start = 0;
    for (qsizetype at; (at = text.indexOf(separator, start, Qt::CaseSensitive)) >= 0;)
        start = at + 1;
    return start == 0 ? text : text.mid(start);
}

namespace {

constexpr int ProgressEvery = 512;
// Components asked for in one message at most (Name and GetChildren each).
constexpr qsizetype MostInOneMessage = 1024;
// The first message for a component's children asks for a few of them, and the next ones double
// while the answers stay small: a wide level below a wide level would otherwise put most of the
// tree's handles in memory at once. The children of a later component at the same depth start at
// the size the earlier one reached: sub-assemblies side by side tend to be alike.
constexpr qsizetype FirstMessage = 16;
// About how many grandchildren the answers of one message may hold before the next message of
// the same children is made smaller.
constexpr qsizetype ChildHandlesPerMessage = 65536;

// What the host answered for one child, asked before the walk reached it.
struct Answer
{
    host::HostResult<QString> name;
    host::HostResult<host::HandleList> children;
};

struct Frame
{
    host::HandleList children;
    host::Handle owner; // the component whose children these are
    qsizetype next = 0; // the child the walk visits next
    // Answers of children [answersFrom, answersFrom + answers.size()); none for the empty ones
    // and for those on the path, which are never asked.
    qsizetype answersFrom = 0;
    std::vector<std::optional<Answer>> answers;
};

} // namespace

std::optional<host::HostError> TraverseAssy(BOMSub &scan, const host::HostComponent &component,
                                            int useFullComponentName, ScanProgress *progress,
                                            QString *ownAncestor)
{
    OutputToSub &out = scan.output();
    const std::shared_ptr<host::Transport> &transport = component.transport();
    const QString slash = QStringLiteral("/");
    std::vector<Frame> stack;
    long long lines = 0;
    QString blanks;
    // The level text changes only when the walk goes up or down.
    QString levelText;
    std::int32_t levelTextFor = -1;
    // The components on the path from the root down to the one visited, with their names.
    QHash<QByteArray, QString> onPath;
    // The size of the next message for children at each depth, as the last one there left it
    // (one frame a depth is on the stack at a time: the one whose children are being asked).
    std::vector<qsizetype> messageSizeAt;

    // One component's line, then its children become the next frame.
    auto visit = [&](const host::Handle &c, QString name, host::HandleList children) {
        const QString hostName = name;
        if (out.wantsComponents()) {
            const bool below = std::any_of(children.begin(), children.end(),
                                           [](const host::Handle &h) { return !h.isEmpty(); });
            out.OutputComponent(scan.TreeLevel, hostName, below);
        }
        if (useFullComponentName == 0)
            name = TrimToLastSlash(name, slash);
        if (!name.isEmpty()) {
            // One string of blanks, grown as the walk goes deeper, lent out by length.
            const qsizetype indent = qMax(scan.Indent, 0);
            if (blanks.size() < indent)
                blanks.resize(qMax(indent, 2 * blanks.size()), QLatin1Char(' '));
            if (levelTextFor != scan.TreeLevel) {
                levelText = host::SignedText(scan.TreeLevel);
                levelTextFor = scan.TreeLevel;
            }
            out.OutputTo(levelText, QStringView(blanks).left(indent), name);
            scan.componentLines = ++lines;
            if (progress && lines % ProgressEvery == 0)
                progress->linesWritten(lines);
        }
        if (!children.isEmpty()) {
            scan.Indent += 5;
            scan.TreeLevel += 1;
            onPath.insert(c.path(), hostName);
            if (messageSizeAt.size() <= stack.size())
                messageSizeAt.resize(stack.size() + 1, FirstMessage);
            stack.push_back(Frame{std::move(children), c, 0, 0, {}});
        }
    };

    // Name then GetChildren of each of the next children of the frame, all in one message. The
    // calls have no side effects, so asking siblings before the walk reaches them changes nothing
    // but the order in which the host sees them.
    auto ask = [&](Frame &f) {
        qsizetype &messageSize = messageSizeAt[std::size_t(&f - stack.data())];
        const qsizetype count = qMin(messageSize, f.children.size() - f.next);
        host::Together together(transport);
        struct Asked
        {
            host::Future<QString> name;
            host::Future<host::HandleList> children;
            bool asked = false;
        };
        std::vector<Asked> asked(static_cast<std::size_t>(count));
        for (qsizetype k = 0; k < count; ++k) {
            const host::HostComponent child(transport, f.children[f.next + k]);
            if (child.isEmpty() || onPath.contains(child.handle().path()))
                continue;
            asked[std::size_t(k)] = {
                together.call<QString>(child, host::Member::ComponentName),
                together.call<host::HandleList>(child, host::Member::ComponentGetChildren), true};
        }
        together.send();
        f.answersFrom = f.next;
        f.answers.clear();
        f.answers.reserve(std::size_t(count));
        qsizetype held = 0;
        for (const Asked &a : asked) {
            if (!a.asked) {
                f.answers.emplace_back();
                continue;
            }
            f.answers.emplace_back(Answer{together.result(a.name), together.result(a.children)});
            if (f.answers.back()->children)
                held += f.answers.back()->children.value().size();
        }
        qsizetype nextSize = qMin(2 * messageSize, MostInOneMessage);
        if (held > 0)
            nextSize = qMin(nextSize, qMax<qsizetype>(1, count * ChildHandlesPerMessage / held));
        messageSize = nextSize;
    };

    std::optional<host::HostError> err;
    if (!component.isEmpty()) {
        auto got = component.nameThenChildHandles();
        if (!got)
            return got.error();
        visit(component.handle(), std::move(got.value().name), std::move(got.value().children));
    }
    while (!err && !stack.empty() && !out.failed()) {
        Frame &top = stack.back();
        if (top.next == top.children.size()) {
            onPath.remove(top.owner.path());
            stack.pop_back();
            scan.Indent -= 5;
            scan.TreeLevel -= 1;
            continue;
        }
        if (top.next == top.answersFrom + qsizetype(top.answers.size()))
            ask(top);
        const qsizetype at = top.next++;
        const host::Handle child = top.children[at];
        if (child.isEmpty())
            continue;
        if (const auto again = onPath.constFind(child.path()); again != onPath.cend()) {
            // Its own ancestor: the walk would never end (and the file would fill the disk).
            *ownAncestor = again.value();
            err = host::HostError::wrongReplyType(
                host::callOf(top.owner, host::Member::ComponentGetChildren),
                QStringLiteral("%1 is among the children of %2, below itself")
                    .arg(child.displayName(), top.owner.displayName()));
            break;
        }
        std::optional<Answer> &answer = top.answers[std::size_t(at - top.answersFrom)];
        if (!answer->name)
            err = answer->name.error();
        else if (!answer->children)
            err = answer->children.error();
        else {
            QString name = std::move(answer->name).value();
            host::HandleList children = std::move(answer->children).value();
            answer.reset();
            visit(child, std::move(name), std::move(children)); // may add a frame: top is stale
        }
    }
    // A walk that stopped early leaves the levels as a finished one would.
    scan.Indent -= 5 * int(stack.size());
    scan.TreeLevel -= int(stack.size());
    if (!err && progress && lines % ProgressEvery != 0)
        progress->linesWritten(lines);
    return err;
}

} // namespace bom
