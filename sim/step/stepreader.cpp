// Reading STEP product structure with Open CASCADE: the file is parsed into its entity model and
// only product definitions and next-assembly usages are looked at; no shape is transferred.
#include "stepreader.h"

#include "document.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <Interface_Check.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <StepBasic_Product.hxx>
#include <StepBasic_ProductDefinition.hxx>
#include <StepBasic_ProductDefinitionFormation.hxx>
#include <StepData_StepModel.hxx>
#include <StepRepr_NextAssemblyUsageOccurrence.hxx>
#include <TCollection_HAsciiString.hxx>

#include <algorithm>
#include <exception>
#include <malloc.h>

namespace sim::step {

namespace {

// Collects what the reader reports while one file is read; nothing reaches stdout, which the
// host keeps for its own "ready.".
class CollectingPrinter : public Message_Printer
{
  public:
    static QStringList *collecting;

  protected:
    void send(const TCollection_AsciiString &text, const Message_Gravity gravity) const override
    {
        if (collecting && gravity >= Message_Fail)
            collecting->append(QString::fromUtf8(text.ToCString()).trimmed());
    }
};

QStringList *CollectingPrinter::collecting = nullptr;

void takeOverMessages()
{
    static const bool done = [] {
        const Handle(Message_Messenger) &messenger = Message::DefaultMessenger();
        messenger->RemovePrinters(STANDARD_TYPE(Message_Printer));
        messenger->AddPrinter(new CollectingPrinter);
        return true;
    }();
    (void)done;
}

QString text(const Handle(TCollection_HAsciiString) & s)
{
    // The reader has already decoded the \X2\, \X4\, \X\ and \S\ escapes into UTF-8.
    return s.IsNull() ? QString() : QString::fromUtf8(s->ToCString());
}

// "**** ERR StepFile : Undefined Parsing: Line 8: Incorrect syntax: ... ****" -> "Line 8: ...".
QString readerReason(QString message)
{
    message.remove(QStringLiteral("*"));
    message = message.trimmed();
    for (const char *lead : {"ERR StepFile :", "ERR StepReaderData :", "Undefined Parsing:"}) {
        const QString l = QString::fromLatin1(lead);
        if (message.startsWith(l))
            message = message.mid(l.size()).trimmed();
    }
    return message;
}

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

} // namespace

bool isStepFileName(const QString &fileName)
{
    return fileName.endsWith(QStringLiteral(".stp"), Qt::CaseInsensitive) ||
           fileName.endsWith(QStringLiteral(".step"), Qt::CaseInsensitive);
}

QString readProductStructure(const QString &filePath, ProductStructure &out)
{
    out = ProductStructure();
    if (QFileInfo(filePath).isDir())
        return QStringLiteral("%1: cannot be read (it is a folder)").arg(filePath);
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: cannot be read (%2)")
            .arg(filePath, file.exists() ? file.errorString() : QStringLiteral("no such file"));
    const Frame frame = frameOf(file);
    file.close();
    if (frame.empty)
        return QStringLiteral("%1: not a STEP file (it is empty)").arg(filePath);
    if (!frame.begins)
        return QStringLiteral("%1: not a STEP file (it does not begin with ISO-10303-21;)")
            .arg(filePath);
    if (!frame.ends)
        return QStringLiteral("%1: the STEP file is cut short (no END-ISO-10303-21; at its end)")
            .arg(filePath);

    takeOverMessages();
    QStringList messages;
    CollectingPrinter::collecting = &messages;
    struct StopCollecting
    {
        ~StopCollecting() { CollectingPrinter::collecting = nullptr; }
    } stopCollecting;

    try {
        STEPControl_Reader reader;
        const IFSelect_ReturnStatus status =
            reader.ReadFile(QFile::encodeName(filePath).constData());
        const Handle(StepData_StepModel) model = reader.StepModel();
        QString reason;
        if (status != IFSelect_RetDone || model.IsNull()) {
            reason = messages.isEmpty() ? QStringLiteral("the reader could not parse it")
                                        : readerReason(messages.constLast());
        } else if (const Handle(Interface_Check) global = model->GlobalCheck();
                   !global.IsNull() && global->HasFailed()) {
            // Syntax errors the parser stepped over and references to entities the file lacks.
            reason = readerReason(QString::fromUtf8(global->CFail(1)));
        }
        if (!reason.isEmpty())
            return QStringLiteral("%1: broken STEP file (%2)").arg(filePath, reason);

        ProductStructure found;
        const Standard_Integer count = model->NbEntities();
        std::vector<std::int32_t> definitionOf(std::size_t(count) + 1, -1);
        for (Standard_Integer i = 1; i <= count; ++i) {
            const Handle(StepBasic_ProductDefinition) pd =
                Handle(StepBasic_ProductDefinition)::DownCast(model->Value(i));
            if (pd.IsNull())
                continue;
            ProductStructure::Definition d;
            d.entity = model->IdentLabel(pd);
            const Handle(StepBasic_ProductDefinitionFormation) formation = pd->Formation();
            if (!formation.IsNull() && !formation->OfProduct().IsNull())
                d.productName = text(formation->OfProduct()->Name());
            definitionOf[std::size_t(i)] = std::int32_t(found.definitions.size());
            found.definitions.push_back(std::move(d));
        }
        // The index of a definition in `found`, or -1 (no entity, or one of another kind).
        auto definitionIndex = [&](const Handle(StepBasic_ProductDefinition) & pd) {
            const Standard_Integer n = pd.IsNull() ? 0 : model->Number(pd);
            return n > 0 ? definitionOf[std::size_t(n)] : -1;
        };
        for (Standard_Integer i = 1; i <= count; ++i) {
            const Handle(StepRepr_NextAssemblyUsageOccurrence) nauo =
                Handle(StepRepr_NextAssemblyUsageOccurrence)::DownCast(model->Value(i));
            if (nauo.IsNull())
                continue;
            ProductStructure::Usage u;
            u.entity = model->IdentLabel(nauo);
            u.parent = definitionIndex(nauo->RelatingProductDefinition());
            u.child = definitionIndex(nauo->RelatedProductDefinition());
            if (u.parent < 0 || u.child < 0)
                return QStringLiteral("%1: broken STEP file (the assembly usage #%2 does not "
                                      "join two product definitions)")
                    .arg(filePath)
                    .arg(u.entity);
            u.instanceName = text(nauo->Name());
            found.usages.push_back(std::move(u));
        }
        out = std::move(found);
    } catch (const Standard_Failure &failure) {
        return QStringLiteral("%1: broken STEP file (%2)")
            .arg(filePath, QString::fromUtf8(failure.GetMessageString()));
    } catch (const std::exception &e) {
        return QStringLiteral("%1: broken STEP file (%2)")
            .arg(filePath, QString::fromUtf8(e.what()));
    }
    return QString();
}

namespace {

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

// Visits every definition depth first, without recursion. Finds a cycle (the definition that
// contains itself) and the number of components each definition expands to, capped past the
// limit. Returns the entity in a cycle, or 0.
std::int32_t expandedSizes(const ProductStructure &s, const UsageIndex &index,
                           std::vector<std::int64_t> &size)
{
    enum : unsigned char { Unseen, Open, Done };
    const std::size_t n = s.definitions.size();
    std::vector<unsigned char> state(n, Unseen);
    size.assign(n, 1);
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
                const std::int64_t done = size[std::size_t(top.definition)];
                stack.pop_back();
                if (!stack.empty()) {
                    std::int64_t &parent = size[std::size_t(stack.back().definition)];
                    parent = std::min(parent + done, MaxComponents + 1);
                }
                continue;
            }
            const std::int32_t child =
                s.usages[std::size_t(index.order[std::size_t(top.next++)])].child;
            switch (state[std::size_t(child)]) {
            case Open:
                return s.definitions[std::size_t(child)].entity;
            case Done: {
                std::int64_t &parent = size[std::size_t(top.definition)];
                parent = std::min(parent + size[std::size_t(child)], MaxComponents + 1);
                break;
            }
            default:
                state[std::size_t(child)] = Open;
                stack.push_back(Frame{child, index.begin(child)});
            }
        }
    }
    return 0;
}

} // namespace

QString buildDocument(const ProductStructure &s, const QString &fileName, Document &doc)
{
    doc = Document();
    doc.readOnly = true;
    if (s.usages.empty()) {
        doc.type = DocType::Part;
        return QString();
    }
    doc.type = DocType::Assembly;

    const UsageIndex index(s);
    std::vector<std::int64_t> size;
    if (const std::int32_t looped = expandedSizes(s, index, size)) {
        const auto it = std::find_if(s.definitions.begin(), s.definitions.end(),
                                     [&](const auto &d) { return d.entity == looped; });
        doc = Document();
        return QStringLiteral("%1: the product structure has a cycle: \"%2\" (#%3) contains "
                              "itself")
            .arg(fileName, it->productName)
            .arg(looped);
    }

    // Top products: definitions that no usage places in an assembly.
    std::vector<bool> used(s.definitions.size(), false);
    for (const auto &u : s.usages)
        used[std::size_t(u.child)] = true;
    std::vector<std::int32_t> tops;
    std::int64_t total = 0;
    for (std::size_t d = 0; d < s.definitions.size(); ++d) {
        if (!used[d]) {
            tops.push_back(std::int32_t(d));
            total = std::min(total + size[d], MaxComponents + 1);
        }
    }
    if (tops.size() > 1)
        ++total; // the root without a name that holds them
    if (total > MaxComponents) {
        doc = Document();
        return QStringLiteral("%1: the product structure expands to more than %2 components")
            .arg(fileName)
            .arg(MaxComponents);
    }

    // The names of the usages: the instance name, else "<product>-<n>", n counting the usages of
    // that product in the same assembly.
    std::vector<QString> usageName(s.usages.size());
    QHash<std::uint64_t, std::int32_t> seen;
    for (std::size_t u = 0; u < s.usages.size(); ++u) {
        const auto &use = s.usages[u];
        const std::int32_t n =
            ++seen[(std::uint64_t(std::uint32_t(use.parent)) << 32) | std::uint32_t(use.child)];
        usageName[u] =
            use.instanceName.isEmpty()
                ? s.definitions[std::size_t(use.child)].productName + QStringLiteral("-%1").arg(n)
                : use.instanceName;
    }

    auto &comps = doc.components;
    auto &links = doc.childLinks;
    comps.reserve(std::size_t(total));
    links.reserve(std::size_t(total) - 1);
    struct Todo
    {
        std::int32_t component;
        std::int32_t definition;
        bool isRoot; // its children's full names start afresh
    };
    std::vector<Todo> todo;
    if (tops.size() == 1) {
        comps.push_back(Component{s.definitions[std::size_t(tops[0])].productName, 0, 0});
        todo.push_back(Todo{0, tops[0], true});
    } else {
        // Several top products: a root without a name holds them, in the file's order.
        comps.push_back(Component{QString(), 0, std::int32_t(tops.size())});
        for (const std::int32_t t : tops) {
            links.push_back(std::int32_t(comps.size()));
            todo.push_back(Todo{std::int32_t(comps.size()), t, false});
            comps.push_back(Component{s.definitions[std::size_t(t)].productName, 0, 0});
        }
    }
    while (!todo.empty()) {
        const Todo at = todo.back();
        todo.pop_back();
        const std::int32_t begin = index.begin(at.definition);
        const std::int32_t end = index.end(at.definition);
        if (begin == end)
            continue;
        const QString prefix = at.isRoot ? QString() : comps[std::size_t(at.component)].name + u'/';
        comps[std::size_t(at.component)].firstChild = std::int32_t(links.size());
        comps[std::size_t(at.component)].childCount = end - begin;
        for (std::int32_t k = begin; k < end; ++k) {
            const std::int32_t u = index.order[std::size_t(k)];
            links.push_back(std::int32_t(comps.size()));
            todo.push_back(Todo{std::int32_t(comps.size()), s.usages[std::size_t(u)].child, false});
            comps.push_back(Component{prefix + usageName[std::size_t(u)], 0, 0});
        }
    }
    doc.configurations.push_back(Configuration{QStringLiteral("Default"), 0});
    doc.activeConfiguration = 0;
    doc.rootAtTop = true;
    return QString();
}

QString loadStepDocument(const QString &filePath, Document &doc)
{
    doc = Document();
    QString error;
    {
        ProductStructure structure;
        error = readProductStructure(filePath, structure);
        if (error.isEmpty())
            error = buildDocument(structure, filePath, doc);
    }
    // The parsed entities (geometry included) are gone; hand their memory back, so that what the
    // host keeps follows the product structure, not the size of the file.
    malloc_trim(0);
    return error;
}

void registerStepReader()
{
    registerDocumentReader({QStringLiteral(".stp"), QStringLiteral(".step")}, &loadStepDocument);
}

} // namespace sim::step
