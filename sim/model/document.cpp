// Document files: JSON read into the compact model and written back, both without recursion.
#include "document.h"

#include "jsontree.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

// These words are part of the file format as well as of messages: Converter::run compares a file's
// "type" with them, case included, and documentText writes them. Changing one would make files
// saved earlier unreadable.
QString docTypeWord(DocType type)
{
    switch (type) {
    case DocType::Part:
        return QStringLiteral("part");
    case DocType::Assembly:
        return QStringLiteral("assembly");
    case DocType::Drawing:
        return QStringLiteral("drawing");
    }
    return QString();
}

// The extension comes with its dot, since typeOfFileName uses it as a suffix. The match there
// ignores case, so "a.trxmod" is a part too, while messages show the upper-case form.
static QString extensionOf(DocType type)
{
    switch (type) {
    case DocType::Part:
        return QStringLiteral(".TRXMOD");
    case DocType::Assembly:
        return QStringLiteral(".TRXASM");
    case DocType::Drawing:
        return QStringLiteral(".TRXDRW");
    }
    return QString();
}

QString withArticle(DocType type)
{
    return (type == DocType::Assembly ? QStringLiteral("an ") : QStringLiteral("a ")) +
           docTypeWord(type);
}

// With joinedNames set, the name is put together from the ancestors' names, leaving out the root:
// under a root "Top", a "Shaft" inside "Gear" is "Gear/Shaft". Without it, or for a root, the
// component's own name is returned. The index must be a valid one, as it is not checked here.
QString componentName(const Document &doc, std::int32_t component)
{
    // A negative name index marks a component that was given no name; it reads as an empty string.
    auto own = [&](const Component &c) {
        return c.name < 0 ? QString() : doc.names[std::size_t(c.name)];
    };
    const Component &c = doc.components[std::size_t(component)];
    if (!doc.joinedNames || c.parent < 0)
        return own(c);
    // From the component up to the first level below its root, then joined top down.
    std::vector<std::int32_t> path;
    // Counts one separator per part, so it reserves one character more than needed: "Gear" and
    // "Shaft" give 5 + 6 = 11 for the 10 characters of "Gear/Shaft".
    qsizetype length = 0;
    // Stops at the component without a parent, so the root itself is not collected. It relies on
    // the parent links having no cycle.
    for (std::int32_t at = component; doc.components[std::size_t(at)].parent >= 0;
         at = doc.components[std::size_t(at)].parent) {
        path.push_back(at);
        length += own(doc.components[std::size_t(at)]).size() + 1;
    }
    QString full;
    full.reserve(length);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if (it != path.rbegin())
            full += u'/';
        full += own(doc.components[std::size_t(*it)]);
    }
    return full;
}

// Writes *type only when an extension matches. On false the caller's variable is left as it was,
// so it must not be read then.
bool typeOfFileName(const QString &fileName, DocType *type)
{
    for (DocType t : {DocType::Part, DocType::Assembly, DocType::Drawing}) {
        if (fileName.endsWith(extensionOf(t), Qt::CaseInsensitive)) {
            *type = t;
            return true;
        }
    }
    return false;
}

namespace {

// The system's sentence for an errno value ("No space left on device").
QString errnoSentence(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

mode_t currentUmask()
{
    // Read without a window in which files would be created with another mask: umask has no
    // getter, and the host is single-threaded where it saves.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Turns the JSON tree into a Document, naming the file and the place of the first fault.
class Converter
{
  public:
    Converter(const JsonTree &tree, const QString &fileName, Document &doc)
        : m_tree(tree), m_file(fileName), m_doc(doc)
    {
    }

    QString run(DocType extensionType);

  private:
    JsonNode n(int i) const { return m_tree.node(i); }
    // Returns false so that a caller can record the fault and leave in one statement. Callers stop
    // at once, which is why the message kept is that of the first fault.
    bool fail(int node, const QString &what)
    {
        m_error = QStringLiteral("%1:%2:%3: %4")
                      .arg(m_file)
                      .arg(m_tree.line(node))
                      .arg(m_tree.column(node))
                      .arg(printable(what));
        return false;
    }
    // The node must exist: an absent member has a negative index, which callers sort out before
    // they ask for its type.
    bool want(int node, JsonNode::Type type, const QString &what)
    {
        if (n(node).type == type)
            return true;
        return fail(node,
                    QStringLiteral("%1 must be %2, not %3")
                        .arg(what, JsonTree::typeName(type), JsonTree::typeName(n(node).type)));
    }
    bool point(int node, const QString &what, double *out);
    bool number(int obj, const char *key, const QString &what, double *out);
    bool tree(int node, std::int32_t *root);
    bool configurations(int top);
    bool features(int node);
    bool parameters(int node);
    bool entities(int node);

    const JsonTree &m_tree;
    QString m_file;
    Document &m_doc;
    QString m_error;
};

// Appends one component tree to the document, using a stack of nodes still to be read in place of
// recursion, so nesting depth costs heap and not call stack. *root becomes the index of the tree's
// root, or -1 for a JSON null. After a fault the components read so far stay in the document;
// parseDocument clears them.
bool Converter::tree(int node, std::int32_t *root)
{
    if (n(node).type == JsonNode::Null) {
        *root = -1;
        return true;
    }
    if (!want(node, JsonNode::Object, QStringLiteral("a component")))
        return false;
    auto &comps = m_doc.components;
    auto &links = m_doc.childLinks;
    std::vector<std::pair<int, std::int32_t>> todo; // (JSON node, component index)
    *root = std::int32_t(comps.size());
    comps.emplace_back();
    todo.emplace_back(node, *root);
    while (!todo.empty()) {
        // Components are held by index because comps grows during the loop, and a reference to an
        // element could dangle after the next emplace_back.
        const auto [jn, ci] = todo.back();
        todo.pop_back();
        const int name = m_tree.member(jn, u"name");
        if (name >= 0) {
            if (!want(name, JsonNode::String, QStringLiteral("a component's \"name\"")))
                return false;
            // The index is taken before the push, so it is the position the name is about to get.
            // Equal names are not shared: each occurrence has its own entry.
            comps[std::size_t(ci)].name = std::int32_t(m_doc.names.size());
            m_doc.names.push_back(n(name).text);
        }
        const int children = m_tree.member(jn, u"children");
        if (children < 0 || n(children).type == JsonNode::Null)
            continue;
        if (!want(children, JsonNode::Array, QStringLiteral("\"children\"")))
            return false;
        // A component's children are found as firstChild plus a position, so their links must lie
        // side by side. The whole block is therefore set aside before any child is read: with 5
        // links present, three children get slots 5 to 7, and the next block starts at 8.
        const std::int32_t first = std::int32_t(links.size());
        comps[std::size_t(ci)].firstChild = first;
        comps[std::size_t(ci)].childCount = n(children).childCount;
        // The -1 stays in the slot of a child that is null. Such a child keeps its position and
        // Writer::tree writes it back as null.
        links.resize(links.size() + std::size_t(n(children).childCount), -1);
        std::int32_t slot = first;
        for (int c = n(children).firstChild; c >= 0; c = n(c).next, ++slot) {
            if (n(c).type == JsonNode::Null)
                continue;
            if (!want(c, JsonNode::Object, QStringLiteral("a child")))
                return false;
            // The slot gets the current size, which is the index the next emplace_back gives the
            // child. The two lines must stay in this order.
            links[std::size_t(slot)] = std::int32_t(comps.size());
            comps.emplace_back().parent = ci;
            // The stack hands out the last child first, so subtrees are read from last to first.
            // The order of the children does not suffer, as their slots are already filled here.
            todo.emplace_back(c, links[std::size_t(slot)]);
        }
    }
    return true;
}

// Takes the component trees in either form: a single "root" at the top, which becomes a
// configuration named "Default", or a list of named configurations. rootAtTop remembers the first
// form so that a save can use it again. m_doc.type must be set before the call, because an
// assembly without configurations is given an empty one.
bool Converter::configurations(int top)
{
    const int root = m_tree.member(top, u"root");
    const int configs = m_tree.member(top, u"configurations");
    const int active = m_tree.member(top, u"activeConfiguration");
    if (root >= 0 && configs >= 0)
        return fail(configs,
                    QStringLiteral("give either \"root\" or \"configurations\", not both"));
    if (root >= 0) {
        Configuration c{QStringLiteral("Default"), -1};
        if (!tree(root, &c.root))
            return false;
        m_doc.configurations.push_back(c);
        m_doc.rootAtTop = true;
    } else if (configs >= 0) {
        if (!want(configs, JsonNode::Array, QStringLiteral("\"configurations\"")))
            return false;
        for (int c = n(configs).firstChild; c >= 0; c = n(c).next) {
            if (!want(c, JsonNode::Object, QStringLiteral("a configuration")))
                return false;
            Configuration conf;
            const int name = m_tree.member(c, u"name");
            if (name >= 0) {
                if (!want(name, JsonNode::String, QStringLiteral("a configuration's \"name\"")))
                    return false;
                conf.name = n(name).text;
            }
            // Names pick the active configuration: two of one name would not survive a save.
            for (const Configuration &other : m_doc.configurations)
                if (other.name == conf.name)
                    return fail(
                        c,
                        QStringLiteral("the configuration \"%1\" is given twice").arg(conf.name));
            const int r = m_tree.member(c, u"root");
            if (r >= 0 && !tree(r, &conf.root))
                return false;
            m_doc.configurations.push_back(conf);
        }
    }
    // An empty "configurations" array ends here too, and not just a file with neither member.
    if (m_doc.configurations.empty() && m_doc.type == DocType::Assembly) {
        // An assembly always has an active configuration, if only an empty one.
        m_doc.configurations.push_back(Configuration{QStringLiteral("Default"), -1});
        m_doc.rootAtTop = true;
    }
    // The first configuration is active unless the file names another.
    if (!m_doc.configurations.empty())
        m_doc.activeConfiguration = 0;
    if (active >= 0) {
        if (!want(active, JsonNode::String, QStringLiteral("\"activeConfiguration\"")))
            return false;
        // Back to -1, so that a name without a match can be told from the default of 0. With
        // configurations "A" and "B", "B" gives 1 and "C" is refused. In a file with a top-level
        // "root" the one name accepted is "Default".
        m_doc.activeConfiguration = -1;
        for (std::size_t i = 0; i < m_doc.configurations.size(); ++i)
            if (m_doc.configurations[i].name == n(active).text)
                m_doc.activeConfiguration = std::int32_t(i);
        if (m_doc.activeConfiguration < 0)
            return fail(active,
                        QStringLiteral("no configuration is named \"%1\"").arg(n(active).text));
    }
    return true;
}

// Works in two passes, since a feature may name a dependent that comes later in the list: first
// the features are read with the names as given, then the names are turned into indices.
bool Converter::features(int node)
{
    if (!want(node, JsonNode::Array, QStringLiteral("\"features\"")))
        return false;
    for (int f = n(node).firstChild; f >= 0; f = n(f).next) {
        if (!want(f, JsonNode::Object, QStringLiteral("a feature")))
            return false;
        Feature feature;
        if (int v = m_tree.member(f, u"name"); v >= 0) {
            if (!want(v, JsonNode::String, QStringLiteral("a feature's \"name\"")))
                return false;
            feature.name = n(v).text;
        }
        if (int v = m_tree.member(f, u"type"); v >= 0) {
            if (!want(v, JsonNode::String, QStringLiteral("a feature's \"type\"")))
                return false;
            feature.type = n(v).text;
        }
        if (int v = m_tree.member(f, u"suppressed"); v >= 0) {
            if (!want(v, JsonNode::Bool, QStringLiteral("\"suppressed\"")))
                return false;
            feature.suppressed = n(v).boolean;
        }
        if (int v = m_tree.member(f, u"dependents"); v >= 0) {
            if (!want(v, JsonNode::Array, QStringLiteral("\"dependents\"")))
                return false;
            for (int d = n(v).firstChild; d >= 0; d = n(d).next) {
                if (!want(d, JsonNode::String, QStringLiteral("a dependent")))
                    return false;
                feature.dependentNames << n(d).text;
            }
        }
        m_doc.features.push_back(std::move(feature));
    }
    // Dependents are named; a name of no feature here is kept for saving but has no effect.
    QHash<QString, std::int32_t> byName;
    // Runs backwards because insert replaces an earlier entry, so the first of several features
    // with one name wins: with "Hole" at 1 and 4, 4 goes in first and 1 then takes its place. The
    // decrement sits in the condition because the index is unsigned and cannot go below 0.
    for (std::size_t i = m_doc.features.size(); i-- > 0;)
        byName.insert(m_doc.features[i].name, std::int32_t(i));
    // Names without a feature are skipped, so dependents can be shorter than dependentNames. The
    // two lists must not be walked in parallel.
    for (Feature &f : m_doc.features)
        for (const QString &d : f.dependentNames)
            if (auto it = byName.constFind(d); it != byName.constEnd())
                f.dependents.push_back(*it);
    return true;
}

// Walks the members in file order, which is how a repeated name is noticed. A null value is kept
// as NaN, so the parameter still exists and has its place in parameterIndex.
bool Converter::parameters(int node)
{
    if (!want(node, JsonNode::Object, QStringLiteral("\"parameters\"")))
        return false;
    for (int p = n(node).firstChild; p >= 0; p = n(p).next) {
        double value = std::numeric_limits<double>::quiet_NaN();
        if (n(p).type != JsonNode::Null) {
            if (!want(p, JsonNode::Number, QStringLiteral("the value of \"%1\"").arg(n(p).key)))
                return false;
            value = n(p).number;
        }
        if (m_doc.parameterIndex.contains(n(p).key))
            return fail(p, QStringLiteral("the parameter \"%1\" is given twice").arg(n(p).key));
        // The size before the push is the position the new parameter gets, so this has to come
        // before the push_back.
        m_doc.parameterIndex.insert(n(p).key, std::int32_t(m_doc.parameters.size()));
        m_doc.parameters.push_back(Parameter{n(p).key, value});
    }
    return true;
}

// out must have room for three doubles. They are stored while they are read, so after a false
// result some may already have been overwritten.
bool Converter::point(int node, const QString &what, double *out)
{
    if (!want(node, JsonNode::Array, what))
        return false;
    // This check also keeps the index below within 0 to 2; without it a longer array would write
    // past the end of out.
    if (n(node).childCount != 3)
        return fail(node, QStringLiteral("%1 must hold three numbers [x, y, z]").arg(what));
    int i = 0;
    for (int c = n(node).firstChild; c >= 0; c = n(c).next, ++i) {
        if (!want(c, JsonNode::Number, QStringLiteral("a coordinate")))
            return false;
        out[i] = n(c).number;
    }
    return true;
}

// A member that is absent is no fault: the result is true and *out keeps the value it had, which
// makes the entity's initial value the default.
bool Converter::number(int obj, const char *key, const QString &what, double *out)
{
    const int v = m_tree.member(obj, QString::fromLatin1(key));
    if (v < 0)
        return true;
    if (!want(v, JsonNode::Number, what))
        return false;
    *out = n(v).number;
    return true;
}

// Each entity is an object with one member, whose key tells the kind, as in {"circle": {"center":
// [0, 0, 0], "radius": 2}}. The numbers share the array v: the first point is in v[0] to v[2];
// after it come a line's end in v[3] to v[5], a circle's radius in v[3], or a text's height in
// v[3] and angle in v[4]. documentText reads the same places, so a change here needs one there.
bool Converter::entities(int node)
{
    if (!want(node, JsonNode::Array, QStringLiteral("\"entities\"")))
        return false;
    for (int e = n(node).firstChild; e >= 0; e = n(e).next) {
        if (!want(e, JsonNode::Object, QStringLiteral("an entity")))
            return false;
        if (n(e).childCount != 1)
            return fail(
                e, QStringLiteral("an entity holds exactly one of \"line\", \"circle\", \"text\""));
        const int body = n(e).firstChild;
        // n() returns a node by value; binding the reference to its key keeps the key alive until
        // the end of this loop pass.
        const QString &kind = n(body).key;
        if (!want(body, JsonNode::Object, QStringLiteral("\"%1\"").arg(kind)))
            return false;
        Entity ent;
        // As with number(), a missing point is accepted and leaves the entity's initial
        // coordinates in place.
        auto pointOf = [&](const char16_t *key, double *out) {
            const int v = m_tree.member(body, key);
            return v < 0 || point(v, QStringLiteral("\"%1\"").arg(QStringView(key)), out);
        };
        if (kind == u"line") {
            ent.kind = Entity::Line;
            if (!pointOf(u"start", ent.v) || !pointOf(u"end", ent.v + 3))
                return false;
        } else if (kind == u"circle") {
            ent.kind = Entity::Circle;
            if (!pointOf(u"center", ent.v) ||
                !number(body, "radius", QStringLiteral("\"radius\""), ent.v + 3))
                return false;
        } else if (kind == u"text") {
            ent.kind = Entity::Text;
            if (int t = m_tree.member(body, u"text"); t >= 0) {
                if (!want(t, JsonNode::String, QStringLiteral("a text's \"text\"")))
                    return false;
                ent.text = n(t).text;
            }
            if (!pointOf(u"position", ent.v) ||
                !number(body, "height", QStringLiteral("\"height\""), ent.v + 3) ||
                !number(body, "angle", QStringLiteral("\"angle\""), ent.v + 4))
                return false;
        } else {
            return fail(
                body,
                QStringLiteral("unknown entity \"%1\"; expected \"line\", \"circle\" or \"text\"")
                    .arg(kind));
        }
        m_doc.entities.push_back(std::move(ent));
    }
    return true;
}

// Returns an empty string on success, else the message of the first fault, with the document
// possibly half filled. The type is settled before anything else because configurations() depends
// on it. Members of the top object that are not asked for here are passed over without a message,
// and as they are not stored, a save leaves them out.
QString Converter::run(DocType extensionType)
{
    const int top = m_tree.root();
    if (n(top).type != JsonNode::Object) {
        fail(top, QStringLiteral("a document is a JSON object"));
        return m_error;
    }
    const int type = m_tree.member(top, u"type");
    if (type < 0) {
        fail(top, QStringLiteral(
                      "the document has no \"type\" (\"part\", \"assembly\" or \"drawing\")"));
        return m_error;
    }
    if (!want(type, JsonNode::String, QStringLiteral("\"type\"")))
        return m_error;
    bool known = false;
    for (DocType t : {DocType::Part, DocType::Assembly, DocType::Drawing}) {
        if (n(type).text == docTypeWord(t)) {
            m_doc.type = t;
            known = true;
        }
    }
    if (!known) {
        fail(type,
             QStringLiteral("unknown type \"%1\"; expected \"part\", \"assembly\" or \"drawing\"")
                 .arg(n(type).text));
        return m_error;
    }
    // The extension and the "type" inside must agree: a file named x.TRXASM that says "part" is
    // refused here.
    if (m_doc.type != extensionType) {
        fail(type, QStringLiteral("the document is %1, but its extension %2 is that of %3")
                       .arg(withArticle(m_doc.type), extensionOf(extensionType),
                            withArticle(extensionType)));
        return m_error;
    }
    if (!configurations(top))
        return m_error;
    if (int v = m_tree.member(top, u"features"); v >= 0 && !features(v))
        return m_error;
    if (int v = m_tree.member(top, u"parameters"); v >= 0 && !parameters(v))
        return m_error;
    if (int v = m_tree.member(top, u"entities"); v >= 0 && !entities(v))
        return m_error;
    if (int v = m_tree.member(top, u"addToDatabase"); v >= 0) {
        if (!want(v, JsonNode::Bool, QStringLiteral("\"addToDatabase\"")))
            return m_error;
        m_doc.addToDB = n(v).boolean;
    }
    return QString();
}

} // namespace

// Reads no file: fileName serves for the expected type, the title and the messages. If the name or
// the JSON is refused, doc keeps its former content; if the conversion fails, doc ends up empty.
QString parseDocument(const QByteArray &text, const QString &fileName, Document &doc)
{
    DocType extType;
    if (!typeOfFileName(fileName, &extType))
        return QStringLiteral(
                   "%1: not a Tralvex document; the name must end in .TRXMOD, .TRXASM or .TRXDRW")
            .arg(fileName);
    JsonTree tree;
    if (!tree.parse(text))
        return QStringLiteral("%1:%2:%3: %4")
            .arg(fileName)
            .arg(tree.errorLine())
            .arg(tree.errorColumn())
            .arg(printable(tree.error()));
    // The converter appends to the document's lists, so it has to start from an empty one.
    doc = Document();
    doc.title = QFileInfo(fileName).fileName();
    const QString error = Converter(tree, fileName, doc).run(extType);
    if (!error.isEmpty())
        doc = Document();
    return error;
}

namespace {

struct RegisteredReader
{
    QStringList extensions;
    DocumentReader read;
};

// A static inside a function is made on first use, so a reader can be registered at any point of
// the start-up. The list has no lock.
std::vector<RegisteredReader> &registeredReaders()
{
    static std::vector<RegisteredReader> readers;
    return readers;
}

// The reader registered first wins when several claim an extension. A null result means that the
// file is to be read as a JSON document.
DocumentReader readerFor(const QString &fileName)
{
    for (const RegisteredReader &r : registeredReaders())
        for (const QString &ext : r.extensions)
            if (fileName.endsWith(ext, Qt::CaseInsensitive))
                return r.read;
    return nullptr;
}

} // namespace

// Must be called before files of these extensions are loaded, since loadDocument looks the reader
// up at each load. Registering an extension a second time has no effect, as the earlier entry is
// found first.
void registerDocumentReader(const QStringList &extensions, DocumentReader reader)
{
    registeredReaders().push_back(RegisteredReader{extensions, reader});
}

// The file is opened first and then examined through its descriptor, so the checks and the JSON
// read below concern the same file even if the path is replaced meanwhile. Returns an empty string
// on success. A refusal before the content is looked at leaves doc as it was, while a failed
// reader or conversion leaves it empty.
QString loadDocument(const QString &filePath, Document &doc)
{
    const QByteArray name = QFile::encodeName(filePath);
    auto refused = [&](const QString &why) {
        return QStringLiteral("%1: cannot be read (%2)").arg(filePath, why);
    };
    // Non-blocking, so a FIFO or a device cannot hold the host; only regular files are read.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return refused(errnoSentence(errno));
    // Closes the descriptor on each of the many returns below.
    struct FdCloser
    {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st
    {
    };
    if (fstat(fd, &st) < 0)
        return refused(errnoSentence(errno));
    // Opening a folder for reading succeeds on Linux, so it has to be told apart here, where it
    // can get a clearer message than other special files.
    if (S_ISDIR(st.st_mode))
        return refused(QStringLiteral("it is a folder, not a document file"));
    if (!S_ISREG(st.st_mode))
        return refused(QStringLiteral("it is not a regular file"));
    // Other file forms have their readers (and limits), given a regular file.
    if (DocumentReader read = readerFor(QFileInfo(filePath).fileName())) {
        // The reader gets an empty document and opens the file itself by its path. This branch
        // comes before the size check, so MaxDocumentBytes does not apply to it.
        doc = Document();
        const QString error = read(filePath, doc);
        if (!error.isEmpty()) {
            doc = Document();
            return error;
        }
        // Set after the reader has run, so these values hold whatever the reader put there.
        doc.filePath = filePath;
        doc.title = QFileInfo(filePath).fileName();
        return error;
    }
    if (st.st_size > MaxDocumentBytes)
        return refused(QStringLiteral("it is larger than %1 MiB, the most a document may hold")
                           .arg(MaxDocumentBytes >> 20));
    QByteArray text;
    text.resize(qsizetype(st.st_size));
    qsizetype got = 0;
    // One read may deliver less than was asked for, so it is repeated until the size seen by fstat
    // is reached.
    while (got < text.size()) {
        const ssize_t r = ::read(fd, text.data() + got, std::size_t(text.size() - got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return refused(errnoSentence(errno));
        if (r == 0)
            break; // the file shrank meanwhile: what is there is the document
        got += r;
    }
    text.truncate(got);
    // A file that grew meanwhile is read no further than the limit allows.
    char more;
    // Tries for one byte beyond the expected size: if fstat said 100 and a 101st byte can be read,
    // the text in hand is only the beginning of the file. After an early end there is nothing to
    // try.
    if (got == st.st_size && ::read(fd, &more, 1) > 0)
        return refused(QStringLiteral("it changed while it was read"));
    const QString error = parseDocument(text, filePath, doc);
    if (error.isEmpty()) {
        doc.filePath = filePath;
        doc.title = QFileInfo(filePath).fileName();
    }
    return error;
}

namespace {

// Collects the text as a QString; documentText converts it to UTF-8 once, at the end.
class Writer
{
  public:
    QString out;

    void line(int depth, const QString &text)
    {
        // Deep trees would make indentation grow with the square of the depth; cap it.
        out += QString(2 * std::min(depth, 16), QLatin1Char(' '));
        out += text;
        out += QLatin1Char('\n');
    }
    static QString pt(const double *p)
    {
        return QStringLiteral("[%1, %2, %3]")
            .arg(jsonNumber(p[0]), jsonNumber(p[1]), jsonNumber(p[2]));
    }
    // One component tree, starting at the given depth; suffix follows the last line (a comma).
    void tree(const Document &doc, std::int32_t root, int depth, const QString &prefix,
              const QString &suffix);
};

// Writes a tree with a stack of the components whose child list is still open; the height of that
// stack is the indentation. A root "A" with a child "B" and a null child gives four lines:
// {"name": "A", "children": [ then {"name": "B"}, then null and then ]} with the suffix.
void Writer::tree(const Document &doc, std::int32_t root, int depth, const QString &prefix,
                  const QString &suffix)
{
    if (root < 0) {
        line(depth, prefix + QStringLiteral("null") + suffix);
        return;
    }
    struct Open
    {
        std::int32_t comp;
        std::int32_t next; // the next child position to write
    };
    std::vector<Open> open;
    // Writes a component's opening line, or the whole component if it has no children. With
    // nothing open it is the root, which takes the caller's suffix in place of a comma.
    auto start = [&](std::int32_t ci, const QString &pre, bool last) {
        const Component &c = doc.components[std::size_t(ci)];
        // Taken before the component is pushed, so its children come out one level deeper than
        // itself.
        const int d = depth + int(open.size());
        // In a document with joinedNames this writes the joined name, not the component's own.
        QString head = pre + QStringLiteral("{\"name\": ") + jsonQuoted(componentName(doc, ci));
        if (c.childCount == 0) {
            line(d, head + QLatin1Char('}') +
                        (open.empty() ? suffix
                         : last       ? QString()
                                      : QStringLiteral(",")));
            return;
        }
        line(d, head + QStringLiteral(", \"children\": ["));
        open.push_back(Open{ci, 0});
    };
    start(root, prefix, true);
    while (!open.empty()) {
        Open &top = open.back();
        const Component &c = doc.components[std::size_t(top.comp)];
        if (top.next == c.childCount) {
            open.pop_back();
            // The parent's position was moved past this component when it was started, so a
            // position equal to the child count means that this was the last child and no comma
            // follows.
            const bool lastOfParent =
                open.empty() ||
                open.back().next == doc.components[std::size_t(open.back().comp)].childCount;
            line(depth + int(open.size()),
                 QStringLiteral("]}") + (open.empty()   ? suffix
                                         : lastOfParent ? QString()
                                                        : QStringLiteral(",")));
            continue;
        }
        const std::int32_t child = doc.childLinks[std::size_t(c.firstChild + top.next)];
        // The position must be advanced before start() is called: start() may push onto the stack
        // and move its elements, after which top must not be used.
        const bool last = ++top.next == c.childCount;
        if (child < 0)
            line(depth + int(open.size()),
                 QStringLiteral("null") + (last ? QString() : QStringLiteral(",")));
        else
            start(child, QString(), last);
    }
}

} // namespace

// Sections are gathered first and written afterwards, because whether a comma follows one depends
// on whether another comes after it. The callbacks refer to local variables, so they have to run
// before this function returns. The type is put in unconditionally, so there is at least one
// section.
QByteArray documentText(const Document &doc)
{
    Writer w;
    w.out += QStringLiteral("{\n");
    // Each section is written whole; commas go between sections.
    std::vector<std::function<void(bool last)>> parts;
    const QString comma = QStringLiteral(",");
    parts.push_back([&](bool last) {
        w.line(1, QStringLiteral("\"type\": ") + jsonQuoted(docTypeWord(doc.type)) +
                      (last ? QString() : comma));
    });
    if (doc.addToDB)
        parts.push_back([&](bool last) {
            w.line(1, QStringLiteral("\"addToDatabase\": true") + (last ? QString() : comma));
        });
    // The top-level form has room for one tree, so a document read from it that now has two
    // configurations is written as a list. The form holds no name and no active configuration; on
    // reading, the tree becomes the active configuration "Default" again.
    if (doc.rootAtTop && doc.configurations.size() == 1) {
        // An empty root is left out. For an assembly, configurations() puts the empty "Default"
        // back when the file is read.
        if (doc.configurations[0].root >= 0)
            parts.push_back([&](bool last) {
                w.tree(doc, doc.configurations[0].root, 1, QStringLiteral("\"root\": "),
                       last ? QString() : comma);
            });
    } else if (!doc.configurations.empty()) {
        // With no active configuration the member is left out, and a reader then takes the first
        // one.
        if (doc.activeConfiguration >= 0)
            parts.push_back([&](bool last) {
                w.line(1, QStringLiteral("\"activeConfiguration\": ") +
                              jsonQuoted(
                                  doc.configurations[std::size_t(doc.activeConfiguration)].name) +
                              (last ? QString() : comma));
            });
        parts.push_back([&](bool last) {
            w.line(1, QStringLiteral("\"configurations\": ["));
            for (std::size_t i = 0; i < doc.configurations.size(); ++i) {
                const Configuration &c = doc.configurations[i];
                const QString end = i + 1 == doc.configurations.size() ? QString() : comma;
                if (c.root < 0) {
                    w.line(2, QStringLiteral("{\"name\": %1}").arg(jsonQuoted(c.name)) + end);
                    continue;
                }
                w.line(2, QStringLiteral("{\"name\": %1,").arg(jsonQuoted(c.name)));
                // The suffix is empty because "root" is the last member of its configuration.
                w.tree(doc, c.root, 3, QStringLiteral("\"root\": "), QString());
                w.line(2, QStringLiteral("}") + end);
            }
            w.line(1, QStringLiteral("]") + (last ? QString() : comma));
        });
    }
    if (!doc.features.empty())
        parts.push_back([&](bool last) {
            w.line(1, QStringLiteral("\"features\": ["));
            for (std::size_t i = 0; i < doc.features.size(); ++i) {
                const Feature &f = doc.features[i];
                QStringList deps;
                // Writes the names as they were read and not the resolved indices, so a name that
                // matches no feature is still there after a save.
                for (const QString &d : f.dependentNames)
                    deps << jsonQuoted(d);
                // The arg overload with several strings fills the places in one pass. Chained
                // calls would also replace a "%2" that is part of a feature's name.
                w.line(2,
                       QStringLiteral(
                           "{\"name\": %1, \"type\": %2, \"suppressed\": %3, \"dependents\": [%4]}")
                               .arg(jsonQuoted(f.name), jsonQuoted(f.type),
                                    f.suppressed ? QStringLiteral("true") : QStringLiteral("false"),
                                    deps.join(QStringLiteral(", "))) +
                           (i + 1 == doc.features.size() ? QString() : comma));
            }
            w.line(1, QStringLiteral("]") + (last ? QString() : comma));
        });
    if (!doc.parameters.empty())
        parts.push_back([&](bool last) {
            w.line(1, QStringLiteral("\"parameters\": {"));
            // Goes through the list and not through parameterIndex, so the parameters keep the
            // order they had in the file.
            for (std::size_t i = 0; i < doc.parameters.size(); ++i)
                w.line(2, jsonQuoted(doc.parameters[i].name) + QStringLiteral(": ") +
                              jsonNumber(doc.parameters[i].value) +
                              (i + 1 == doc.parameters.size() ? QString() : comma));
            w.line(1, QStringLiteral("}") + (last ? QString() : comma));
        });
    if (!doc.entities.empty())
        parts.push_back([&](bool last) {
            w.line(1, QStringLiteral("\"entities\": ["));
            for (std::size_t i = 0; i < doc.entities.size(); ++i) {
                const Entity &e = doc.entities[i];
                QString text;
                // Coordinates and sizes are written in full, so values that the file had left out
                // appear after a save.
                switch (e.kind) {
                case Entity::Line:
                    text = QStringLiteral("{\"line\": {\"start\": %1, \"end\": %2}}")
                               .arg(Writer::pt(e.v), Writer::pt(e.v + 3));
                    break;
                case Entity::Circle:
                    text = QStringLiteral("{\"circle\": {\"center\": %1, \"radius\": %2}}")
                               .arg(Writer::pt(e.v), jsonNumber(e.v[3]));
                    break;
                case Entity::Text:
                    text = QStringLiteral("{\"text\": {\"text\": %1, \"position\": %2, \"height\": "
                                          "%3, \"angle\": %4}}")
                               .arg(jsonQuoted(e.text), Writer::pt(e.v), jsonNumber(e.v[3]),
                                    jsonNumber(e.v[4]));
                    break;
                }
                w.line(2, text + (i + 1 == doc.entities.size() ? QString() : comma));
            }
            w.line(1, QStringLiteral("]") + (last ? QString() : comma));
        });
    // For a part with nothing in it, the type is the single section and gets no comma.
    for (std::size_t i = 0; i < parts.size(); ++i)
        parts[i](i + 1 == parts.size());
    w.out += QStringLiteral("}\n");
    return w.out.toUtf8();
}

// The target is doc.filePath, which loadDocument sets; parseDocument alone does not.
QString saveDocument(const Document &doc)
{
    if (doc.readOnly)
        return QStringLiteral("%1: not saved; the host does not write files of this kind")
            .arg(doc.filePath);
    return writeFileWhole(doc.filePath, documentText(doc));
}

// Returns an empty string on success. Until the rename at the end the old file is not touched, so
// a failure before it, such as a full disk, leaves the old content in place.
QString writeFileWhole(const QString &filePath, const QByteArray &text)
{
    auto refused = [&](int error) {
        return QStringLiteral("%1: cannot be written (%2)").arg(filePath, errnoSentence(error));
    };
    const QByteArray path = QFile::encodeName(filePath);
    // The new text goes to a file beside the old one, which keeps its mode and group, and is
    // renamed over it only once it is whole on disk. The file has no name while it is written
    // (O_TMPFILE): a host killed meanwhile leaves nothing behind. It is linked under a temporary
    // name just before the rename; where the file system has no unnamed files it is named from
    // the start.
    struct stat old
    {
    };
    const bool existed = ::stat(path.constData(), &old) == 0;
    // The mask 07777 drops the file type bits from st_mode, so 0100640 becomes 0640. A new file
    // gets the usual mode: a umask of 022 gives 0644.
    const mode_t mode = existed ? (old.st_mode & 07777) : mode_t(0666 & ~currentUmask());
    const qsizetype slash = path.lastIndexOf('/');
    // The temporary file must be in the target's own folder, as rename does not work across file
    // systems. "b.TRXMOD" gives ".", "/b.TRXMOD" gives "/" and "/a/b.TRXMOD" gives "/a".
    const QByteArray folder = slash < 0    ? QByteArray(".")
                              : slash == 0 ? QByteArray("/")
                                           : path.left(slash);
    QByteArray temp = path + ".XXXXXX";
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    const bool unnamed = fd >= 0;
    if (!unnamed) {
        // These errors can mean that the file system or the kernel does not support O_TMPFILE.
        // Others, such as a missing folder or no permission, would stop a named file as well and
        // are reported at once.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return refused(errno);
        // Replaces the six X in temp with a free name, which abandon() and the rename then use.
        fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0)
            return refused(errno);
    }
    // Takes the error by value, because close and unlink may change errno before the message is
    // made. An unnamed file disappears with its descriptor, so only a named one has to be removed.
    auto abandon = [&](int error) {
        ::close(fd);
        if (!unnamed)
            ::unlink(temp.constData());
        return refused(error);
    };
    // Needed for both ways of opening: mkostemp creates the file with mode 0600, and the mode
    // given to open is cut by the umask, which would turn an old file's 0664 into 0644 under 022.
    if (fchmod(fd, mode) < 0)
        return abandon(errno);
    if (existed && old.st_gid != getegid() && fchown(fd, uid_t(-1), old.st_gid) < 0) {
        // Not a member of the file's group: the saved file keeps ours rather than failing.
    }
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t r =
            ::write(fd, text.constData() + written, std::size_t(text.size() - written));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return abandon(errno);
        // Without this a write that takes nothing would repeat forever; it is reported as a full
        // disk.
        if (r == 0)
            return abandon(ENOSPC);
        written += r;
    }
    // The content must be on disk before the rename, or a crash could leave the document's name on
    // a file without its data.
    if (fsync(fd) < 0)
        return abandon(errno);
    if (unnamed) {
        // A name of its own for the rename: the unnamed file cannot replace the old one directly.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        int linked = -1;
        // linkat does not replace an existing file, so a name already taken gives EEXIST and
        // another is tried, up to 100 times. Other errors end the save.
        for (int attempt = 0; attempt < 100 && linked < 0; ++attempt) {
            temp = path + '.' + QByteArray::number(std::uint32_t(std::rand()) % 1000000, 36);
            // The /proc entry is a symbolic link to the open file; AT_SYMLINK_FOLLOW makes linkat
            // link that file and not the entry itself.
            linked =
                ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, temp.constData(), AT_SYMLINK_FOLLOW);
            if (linked < 0 && errno != EEXIST)
                return abandon(errno);
        }
        if (linked < 0)
            return abandon(EEXIST);
    }
    // Some file systems report a write error only at close, so this comes before the rename. The
    // file has a name by now in both cases, so it is removed directly; abandon() would close the
    // descriptor a second time.
    if (::close(fd) < 0) {
        const int e = errno;
        ::unlink(temp.constData());
        return refused(e);
    }
    // The rename swaps the files in one step: another program opening the path gets the whole old
    // text or the whole new one.
    if (::rename(temp.constData(), path.constData()) < 0) {
        const int e = errno;
        ::unlink(temp.constData());
        return refused(e);
    }
    return QString();
}

} // namespace sim
