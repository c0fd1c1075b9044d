// One open document of the stand-in host: its tree, features, parameters, sketch and selection,
// read from and written back to its JSON file.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace sim {

enum class DocType : std::int16_t { Part = 1, Assembly = 2, Drawing = 3 };

// "part", "assembly", "drawing".
QString docTypeWord(DocType type);
// "a part", "an assembly", "a drawing".
QString withArticle(DocType type);

// The largest document file the host reads; larger ones are refused with an error.
inline constexpr std::int64_t MaxDocumentBytes = std::int64_t(256) << 20;

// A component of an assembly. Its children are a run of the document's childLinks; -1 there is
// an empty element. Its name is held once in the document's names, however many components share
// it (componentName gives the name the host answers).
struct Component
{
    std::int32_t name = -1;   // into Document::names; -1 for none
    std::int32_t parent = -1; // the component it is a child of; -1 for a root
    std::int32_t firstChild = 0;
    std::int32_t childCount = 0;
};

struct Configuration
{
    QString name;
    std::int32_t root = -1; // index into components, -1 for none
};

struct Feature
{
    QString name;
    QString type = QStringLiteral("BODYFEATURE");
    bool suppressed = false;
    QStringList dependentNames;           // as in the file, also names of no feature here
    std::vector<std::int32_t> dependents; // the indices of those that name a feature
};

struct Parameter
{
    QString name;
    double value = 0;
};

struct Entity
{
    enum Kind : unsigned char { Line, Circle, Text };
    Kind kind = Line;
    double v[6] = {}; // line: x1 y1 z1 x2 y2 z2; circle: xc yc zc r; text: x y z height angle
    QString text;
};

struct Document
{
    DocType type = DocType::Part;
    QString filePath; // the local file it was read from and is saved to
    QString title;    // the file name, extension included

    std::vector<Configuration> configurations;
    std::int32_t activeConfiguration = -1;
    bool rootAtTop = false; // written back as "root" rather than "configurations"
    bool readOnly = false;  // read from a file form the host does not write: Save refuses
    std::vector<Component> components;
    std::vector<std::int32_t> childLinks;
    std::vector<QString> names; // the components' names
    // A component's name is its own part only: its full name joins, with "/", the names from the
    // first level below its root down to it (a root's is its own). Files of the host's own form
    // give every name whole; a STEP structure whose sub-assemblies repeat would otherwise keep
    // the same long prefixes millions of times.
    bool joinedNames = false;

    std::vector<Feature> features;
    std::vector<Parameter> parameters;
    QHash<QString, std::int32_t> parameterIndex;
    // The first feature of each name, made on the first selection by name; the features of a
    // document do not change once it is loaded.
    QHash<QString, std::int32_t> featureByName;
    std::vector<Entity> entities;
    bool addToDB = false;

    // Session state, not saved.
    std::int32_t selectionCount = 0;
    double selectionPoint[3] = {};
    std::int32_t selectedFeature = -1;
    int rebuilds = 0;
    bool modified = false; // changed since it was opened or last saved
    QString recoveryFile;  // reopened from this recovery file, until saved or discarded

    // Handle numbers: this document's objects are <base>+index of their kind. 64-bit, so that
    // handles are never reused however many documents a long session opens and closes.
    std::uint64_t id = 0;
    std::uint64_t configurationBase = 0;
    std::uint64_t componentBase = 0;
    std::uint64_t featureBase = 0;
    std::uint64_t parameterBase = 0;
    std::uint64_t selectionId = 0;
};

// The name the host gives for a component: the name as stored, or the full name built from its
// ancestors' names where the document joins them. "" for a component without a name.
QString componentName(const Document &doc, std::int32_t component);

// The type an extension stands for (".TRXMOD", ".TRXASM", ".TRXDRW", any letter case), or false.
bool typeOfFileName(const QString &fileName, DocType *type);

// A reader for a file form other than the host's own JSON documents (STEP, for one). It fills
// the document's content and type; loadDocument sets its file path and title.
using DocumentReader = QString (*)(const QString &filePath, Document &doc);
// From now on loadDocument hands every file whose name ends in one of the extensions (".stp",
// any letter case) to reader. The program registers its readers at start-up.
void registerDocumentReader(const QStringList &extensions, DocumentReader reader);

// Reads a document file: regular files only (a FIFO or device is refused without blocking), at
// most MaxDocumentBytes. Returns "" or an error sentence naming the file and, for a fault in its
// text, the line and column ("Gearbox.TRXASM:3:17: expected ',' or '}'").
QString loadDocument(const QString &filePath, Document &doc);
// Reads a document from JSON text; fileName names it in errors and decides the extension check.
QString parseDocument(const QByteArray &text, const QString &fileName, Document &doc);

// The document as JSON text, in the form loadDocument reads.
QByteArray documentText(const Document &doc);
// Writes the document to its file through a temporary file renamed over it; the old file stays
// whole on failure. Returns "" or an error sentence; a read-only document is refused untouched.
QString saveDocument(const Document &doc);
// Writes the text to a file in the same way: a temporary file beside it, renamed over it once
// whole on disk; an existing file keeps its mode and group. Returns "" or an error sentence.
QString writeFileWhole(const QString &filePath, const QByteArray &text);

} // namespace sim
