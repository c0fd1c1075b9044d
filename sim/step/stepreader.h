// STEP files (ISO 10303-21: AP203, AP214, AP242) opened by the stand-in host: their product
// structure becomes an assembly document. The file is parsed by tralvex-step-reader in a child
// process under limits (readerprocess.h); the host takes back only the product structure.
#pragma once

#include "productstructure.h"
#include "readerprocess.h"

#include <QString>

#include <cstdint>

namespace sim {
struct Document;
}

namespace sim::step {

// The most components one file may expand to: a sub-assembly used twice is held twice, so a
// small file whose sub-assemblies nest and repeat could otherwise ask for more than memory holds.
inline constexpr std::int64_t MaxComponents = 10'000'000;
// The most bytes (UTF-16) the names a document keeps may take: each usage's name is kept once,
// however many components it stands for.
inline constexpr std::int64_t MaxNameBytes = std::int64_t(64) << 20;
// The longest full name a component may have: it is built when asked for and travels whole in
// one reply.
inline constexpr std::int64_t MaxFullNameChars = std::int64_t(1) << 20;

// Whether a file name ends in ".stp" or ".step", in any letter case.
bool isStepFileName(const QString &fileName);

// Builds the document for a product structure: a part when it has no usages, otherwise an
// assembly whose one configuration holds the component tree, each component with its own name
// (full names are built when asked, Document::joinedNames). Refuses a cycle and, before building
// anything, a structure past MaxComponents, MaxNameBytes or MaxFullNameChars. fileName names the
// file in errors.
QString buildDocument(const ProductStructure &structure, const QString &fileName, Document &doc);

// The reader program: set by setReaderProgram, else tralvex-step-reader beside the running
// program (the build tree), else in ../libexec/tralvex-sim/ from it, else where it is installed.
QString readerProgram();
void setReaderProgram(const QString &path);

// Reads a STEP file through the reader and builds its document. Returns "" or an error sentence
// naming the file and the reason: not STEP, cut short, broken, or the reader stopped ("...: the
// STEP reader stopped: out of memory after 2 GB"). The reader registered for ".stp" and ".step".
QString loadStepDocument(const QString &filePath, Document &doc);
QString loadStepDocument(const QString &filePath, Document &doc, const ReaderLimits &limits);

// Makes the host's document loader open STEP files.
void registerStepReader();

} // namespace sim::step
