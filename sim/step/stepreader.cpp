// STEP files in the host: the cheap checks of the file's frame, the reader process, its answer
// read as untrusted, and the component tree built from the structure within fixed bounds.
#include "stepreader.h"

#include "document.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace sim::step {

namespace {

// The first and last bytes of the file, where the exchange structure's frame stands.
struct Frame
{
    bool empty = true;
    bool begins = false; // with ISO-10303-21;
    bool ends = false;   // with END-ISO-10303-21;
};

Frame frameOf(QFile &file)
{
    Frame f;
    const QByteArray head = file.read(256).trimmed();
    f.empty = head.isEmpty();
    f.begins = head.startsWith("ISO-10303-21");
    const qint64 tailSize = std::min<qint64>(file.size(), 1024);
    file.seek(file.size() - tailSize);
    f.ends = file.read(tailSize).contains("END-ISO-10303-21");
    return f;
}

// "" when the file may be handed to the reader, else the reason it is refused.
QString checkFrame(const QString &filePath)
{
    if (QFileInfo(filePath).isDir())
        return QStringLiteral("%1: cannot be read (it is a folder)").arg(filePath);
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: cannot be read (%2)")
            .arg(filePath, file.exists() ? file.errorString() : QStringLiteral("no such file"));
    const Frame frame = frameOf(file);
    if (frame.empty)
        return QStringLiteral("%1: not a STEP file (it is empty)").arg(filePath);
    if (!frame.begins)
        return QStringLiteral("%1: not a STEP file (it does not begin with ISO-10303-21;)")
            .arg(filePath);
    if (!frame.ends)
        return QStringLiteral("%1: the STEP file is cut short (no END-ISO-10303-21; at its end)")
            .arg(filePath);
    return QString();
}

QString &readerOverride()
{
    static QString path;
    return path;
}

// The usages of each definition, in the file's order, as one run per definition.
struct UsageIndex
{
    std::vector<std::int32_t> first; // per definition, into order; first[n] == order.size()
    std::vector<std::int32_t> order; // usage indices

    explicit UsageIndex(const ProductStructure &s)
    {
        const std::size_t n = s.definitions.size();
        first.assign(n + 1, 0);
        for (const auto &u : s.usages)
            ++first[std::size_t(u.parent) + 1];
        for (std::size_t i = 0; i < n; ++i)
            first[i + 1] += first[i];
        order.resize(s.usages.size());
        std::vector<std::int32_t> next(first.begin(), first.end() - 1);
        for (std::size_t u = 0; u < s.usages.size(); ++u)
            order[std::size_t(next[std::size_t(s.usages[u].parent)]++)] = std::int32_t(u);
    }
    std::int32_t begin(std::int32_t d) const { return first[std::size_t(d)]; }
    std::int32_t end(std::int32_t d) const { return first[std::size_t(d) + 1]; }
};

// What each definition expands to, capped just past the limits: its components, and the most
// characters its usages add to a full name below it ("/" and a name per level).
struct Expansion
{
    std::vector<std::int64_t> size;
    std::vector<std::int64_t> nameTail;
};

// Visits every definition depth first, without recursion, and fills `e`. Returns the index of a
// definition that contains itself (a cycle), or -1.
std::int32_t expand(const ProductStructure &s, const UsageIndex &index,
                    const std::vector<QString> &usageName, Expansion &e)
{
    enum : unsigned char { Unseen, Open, Done };
    const std::size_t n = s.definitions.size();
    std::vector<unsigned char> state(n, Unseen);
    e.size.assign(n, 1);
    e.nameTail.assign(n, 0);
    // A child's figures added to its parent's, through usage u.
    auto addChild = [&](std::int32_t parent, std::int32_t u) {
        const std::int32_t child = s.usages[std::size_t(u)].child;
        std::int64_t &size = e.size[std::size_t(parent)];
        size = std::min(size + e.size[std::size_t(child)], MaxComponents + 1);
        const std::int64_t tail = std::min<std::int64_t>(1 + usageName[std::size_t(u)].size() +
                                                             e.nameTail[std::size_t(child)],
                                                         MaxFullNameChars + 2);
        e.nameTail[std::size_t(parent)] = std::max(e.nameTail[std::size_t(parent)], tail);
    };
    struct Frame
    {
        std::int32_t definition;
        std::int32_t next; // position in index.order
    };
    std::vector<Frame> stack;
    for (std::size_t start = 0; start < n; ++start) {
        if (state[start] != Unseen)
            continue;
        state[start] = Open;
        stack.push_back(Frame{std::int32_t(start), index.begin(std::int32_t(start))});
        while (!stack.empty()) {
            Frame &top = stack.back();
            if (top.next == index.end(top.definition)) {
                state[std::size_t(top.definition)] = Done;
                stack.pop_back();
                if (!stack.empty())
                    addChild(stack.back().definition,
                             index.order[std::size_t(stack.back().next - 1)]);
                continue;
            }
            const std::int32_t u = index.order[std::size_t(top.next++)];
            const std::int32_t child = s.usages[std::size_t(u)].child;
            switch (state[std::size_t(child)]) {
            case Open:
                return child;
            case Done:
                addChild(top.definition, u);
                break;
            default:
                state[std::size_t(child)] = Open;
                stack.push_back(Frame{child, index.begin(child)});
            }
        }
    }
    return -1;
}

} // namespace

bool isStepFileName(const QString &fileName)
{
    return fileName.endsWith(QStringLiteral(".stp"), Qt::CaseInsensitive) ||
           fileName.endsWith(QStringLiteral(".step"), Qt::CaseInsensitive);
}

QString buildDocument(const ProductStructure &s, const QString &fileName, Document &doc)
{
    doc = Document();
    doc.readOnly = true;
    if (s.usages.empty()) {
        doc.type = DocType::Part;
        return QString();
    }
    auto refuse = [&](const QString &why) {
        doc = Document();
        return fileName + QStringLiteral(": ") + why;
    };

    // The names of the usages: the instance name, else "<product>-<n>", n counting the usages of
    // that product in the same assembly.
    std::vector<QString> usageName(s.usages.size());
    std::int64_t nameBytes = 0;
    QHash<std::uint64_t, std::int32_t> seen;
    for (std::size_t u = 0; u < s.usages.size(); ++u) {
        const auto &use = s.usages[u];
        const std::int32_t n =
            ++seen[(std::uint64_t(std::uint32_t(use.parent)) << 32) | std::uint32_t(use.child)];
        usageName[u] =
            use.instanceName.isEmpty()
                ? s.definitions[std::size_t(use.child)].productName + QStringLiteral("-%1").arg(n)
                : use.instanceName;
        nameBytes += 2 * usageName[u].size();
    }

    const UsageIndex index(s);
    Expansion e;
    if (const std::int32_t looped = expand(s, index, usageName, e); looped >= 0) {
        const auto &d = s.definitions[std::size_t(looped)];
        return refuse(QStringLiteral("the product structure has a cycle: \"%1\" (#%2) contains "
                                     "itself")
                          .arg(d.productName)
                          .arg(d.entity));
    }

    // Top products: definitions that no usage places in an assembly.
    std::vector<bool> used(s.definitions.size(), false);
    for (const auto &u : s.usages)
        used[std::size_t(u.child)] = true;
    std::vector<std::int32_t> tops;
    std::int64_t total = 0;
    std::int64_t longestName = 0;
    for (std::size_t d = 0; d < s.definitions.size(); ++d) {
        if (used[d])
            continue;
        tops.push_back(std::int32_t(d));
        total = std::min(total + e.size[d], MaxComponents + 1);
        nameBytes += 2 * s.definitions[d].productName.size();
    }
    for (const std::int32_t t : tops) {
        // One top is the root, whose children's names start afresh; several stand below a root
        // without a name, each starting the full names below it.
        const std::int64_t own = s.definitions[std::size_t(t)].productName.size();
        longestName = std::max<std::int64_t>(
            longestName, tops.size() == 1
                             ? std::max<std::int64_t>(own, e.nameTail[std::size_t(t)] - 1)
                             : own + e.nameTail[std::size_t(t)]);
    }
    if (tops.size() > 1)
        ++total; // the root without a name that holds them
    // Bounds on what the document will hold, checked before any of it is built.
    if (total > MaxComponents)
        return refuse(QStringLiteral("the product structure expands to more than %1 components")
                          .arg(MaxComponents));
    if (nameBytes > MaxNameBytes)
        return refuse(QStringLiteral("the product structure's names take more than %1 MiB")
                          .arg(MaxNameBytes >> 20));
    if (longestName > MaxFullNameChars)
        return refuse(QStringLiteral("a component's full name would be longer than %1 "
                                     "characters")
                          .arg(MaxFullNameChars));

    doc.type = DocType::Assembly;
    doc.joinedNames = true;
    // Names: the usages' first, by usage index, then the top products'.
    doc.names = std::move(usageName);
    auto &comps = doc.components;
    auto &links = doc.childLinks;
    comps.reserve(std::size_t(total));
    links.reserve(std::size_t(total) - 1);
    struct Todo
    {
        std::int32_t component;
        std::int32_t definition;
    };
    std::vector<Todo> todo;
    auto topName = [&](std::int32_t t) {
        doc.names.push_back(s.definitions[std::size_t(t)].productName);
        return std::int32_t(doc.names.size() - 1);
    };
    if (tops.size() == 1) {
        comps.push_back(Component{topName(tops[0]), -1, 0, 0});
        todo.push_back(Todo{0, tops[0]});
    } else {
        // Several top products: a root without a name holds them, in the file's order.
        comps.push_back(Component{-1, -1, 0, std::int32_t(tops.size())});
        for (const std::int32_t t : tops) {
            links.push_back(std::int32_t(comps.size()));
            todo.push_back(Todo{std::int32_t(comps.size()), t});
            comps.push_back(Component{topName(t), 0, 0, 0});
        }
    }
    while (!todo.empty()) {
        const Todo at = todo.back();
        todo.pop_back();
        const std::int32_t begin = index.begin(at.definition);
        const std::int32_t end = index.end(at.definition);
        if (begin == end)
            continue;
        comps[std::size_t(at.component)].firstChild = std::int32_t(links.size());
        comps[std::size_t(at.component)].childCount = end - begin;
        for (std::int32_t k = begin; k < end; ++k) {
            const std::int32_t u = index.order[std::size_t(k)];
            links.push_back(std::int32_t(comps.size()));
            todo.push_back(Todo{std::int32_t(comps.size()), s.usages[std::size_t(u)].child});
            comps.push_back(Component{u, at.component, 0, 0});
        }
    }
    doc.configurations.push_back(Configuration{QStringLiteral("Default"), 0});
    doc.activeConfiguration = 0;
    doc.rootAtTop = true;
    return QString();
}

QString readerProgram()
{
    if (!readerOverride().isEmpty())
        return readerOverride();
    const QString name = QStringLiteral("tralvex-step-reader");
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString &candidate :
         {here.filePath(name), here.filePath(QStringLiteral("../libexec/tralvex-sim/") + name)})
        if (QFileInfo(candidate).isExecutable())
            return QDir::cleanPath(candidate);
    return QStringLiteral(TRALVEX_STEP_READER_INSTALLED);
}

void setReaderProgram(const QString &path)
{
    readerOverride() = path;
}

QString loadStepDocument(const QString &filePath, Document &doc)
{
    return loadStepDocument(filePath, doc, ReaderLimits::forFileOf(QFileInfo(filePath).size()));
}

QString loadStepDocument(const QString &filePath, Document &doc, const ReaderLimits &limits)
{
    doc = Document();
    if (const QString why = checkFrame(filePath); !why.isEmpty())
        return why;
    QByteArray answer;
    if (const QString why = runReader(readerProgram(), filePath, limits, &answer); !why.isEmpty())
        return filePath + QStringLiteral(": ") + why;
    ProductStructure structure;
    QString refusal;
    if (const QString why = readAnswer(answer, structure, &refusal); !why.isEmpty())
        return filePath + QStringLiteral(": the STEP reader's answer is malformed (%1)").arg(why);
    if (!refusal.isEmpty())
        return filePath + QStringLiteral(": ") + refusal;
    return buildDocument(structure, filePath, doc);
}

void registerStepReader()
{
    registerDocumentReader({QStringLiteral(".stp"), QStringLiteral(".step")}, &loadStepDocument);
}

} // namespace sim::step
