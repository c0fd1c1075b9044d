// STEP files (ISO 10303-21: AP203, AP214, AP242) opened by the stand-in host: their product
// structure becomes an assembly document, read from the parsed entities alone (no geometry).
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace sim {
struct Document;
}

namespace sim::step {

// The product structure as a STEP file states it, in the file's order.
struct ProductStructure
{
    struct Definition
    {
        QString productName;     // the name of the product the definition belongs to
        std::int32_t entity = 0; // its entity number (#n), for errors
    };
    struct Usage
    {
        std::int32_t parent = 0; // index into definitions: the assembly
        std::int32_t child = 0;  // the definition used in it
        QString instanceName;    // the usage's own name, "" where the file gives none
        std::int32_t entity = 0;
    };
    std::vector<Definition> definitions;
    std::vector<Usage> usages;
};

// The most components one file may expand to: a sub-assembly used twice is held twice, so a
// small file whose sub-assemblies nest and repeat could otherwise ask for more than memory holds.
inline constexpr std::int64_t MaxComponents = 10'000'000;

// Whether a file name ends in ".stp" or ".step", in any letter case.
bool isStepFileName(const QString &fileName);

// Parses a STEP file and collects its product definitions and assembly usages. Returns "" or an
// error sentence naming the file and the reason (not STEP, cut short, broken); out is then empty.
QString readProductStructure(const QString &filePath, ProductStructure &out);

// Builds the document for a product structure: a part when it has no usages, otherwise an
// assembly whose one configuration holds the component tree. Refuses a cycle. fileName names the
// file in errors.
QString buildDocument(const ProductStructure &structure, const QString &fileName, Document &doc);

// Both of the above: the reader registered for ".stp" and ".step".
QString loadStepDocument(const QString &filePath, Document &doc);

// Makes the host's document loader open STEP files.
void registerStepReader();

} // namespace sim::step
