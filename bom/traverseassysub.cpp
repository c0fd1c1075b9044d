// The walk: one Name + GetChildren round trip per component, a line for every named one.
#include "traverseassysub.h"

#include <QHash>

#include <algorithm>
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

struct Frame
{
    host::HandleList children;
    qsizetype next = 0;
    host::Handle owner; // the component whose children these are
};

} // namespace

std::optional<host::HostError> TraverseAssy(BOMSub &scan, const host::HostComponent &component,
                                            int useFullComponentName, ScanProgress *progress,
                                            QString *ownAncestor)
{
    OutputToSub &out = scan.output();
    const QString slash = QStringLiteral("/");
    std::vector<Frame> stack;
    long long lines = 0;
    QString blanks;
    // The level text changes only when the walk goes up or down.
    QString levelText;
    std::int32_t levelTextFor = -1;
    // The components on the path from the root down to the one visited, with their names.
    QHash<QByteArray, QString> onPath;

    // Visits one component: its line, then its children become the next frame.
    auto visit = [&](const host::HostComponent &c) -> std::optional<host::HostError> {
        if (c.isEmpty())
            return std::nullopt;
        if (const auto again = onPath.constFind(c.handle().path()); again != onPath.cend()) {
            // Its own ancestor: the walk would never end (and the file would fill the disk).
            *ownAncestor = again.value();
            const host::Handle parent = stack.back().owner;
            return host::HostError::wrongReplyType(
                host::callOf(parent, host::Member::ComponentGetChildren),
                QStringLiteral("%1 is among the children of %2, below itself")
                    .arg(c.handle().displayName(), parent.displayName()));
        }
        auto got = c.nameThenChildHandles();
        if (!got)
            return got.error();
        QString name = std::move(got.value().name);
        const QString hostName = name;
        if (out.wantsComponents()) {
            const auto &children = got.value().children;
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
        if (!got.value().children.isEmpty()) {
            scan.Indent += 5;
            scan.TreeLevel += 1;
            onPath.insert(c.handle().path(), hostName);
            stack.push_back(Frame{std::move(got.value().children), 0, c.handle()});
        }
        return std::nullopt;
    };

    std::optional<host::HostError> err = visit(component);
    while (!err && !stack.empty() && !out.failed()) {
        Frame &top = stack.back();
        if (top.next == top.children.size()) {
            onPath.remove(top.owner.path());
            stack.pop_back();
            scan.Indent -= 5;
            scan.TreeLevel -= 1;
            continue;
        }
        err = visit(host::HostComponent(component.transport(), top.children[top.next++]));
    }
    // A walk that stopped early leaves the levels as a finished one would.
    scan.Indent -= 5 * int(stack.size());
    scan.TreeLevel -= int(stack.size());
    if (!err && progress && lines % ProgressEvery != 0)
        progress->linesWritten(lines);
    return err;
}

} // namespace bom
