// The product structure of a STEP file, and the small binary answer in which the STEP reader
// process hands it (or the reason it could not) back to the host, which reads it as untrusted.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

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

// The largest answer the host takes from the reader. The structure is a small part of a file of
// at most MaxDocumentBytes; a larger answer is refused before it is decoded.
inline constexpr qsizetype MaxAnswerBytes = qsizetype(64) << 20;
// The longest reason the reader may give for refusing a file.
inline constexpr qsizetype MaxReasonBytes = 1024;

// The answer for a structure that was read, and for a file refused with a reason (the sentence
// that follows the file's path: "broken STEP file (...)").
QByteArray structureAnswer(const ProductStructure &structure);
QByteArray refusalAnswer(const QString &reason);

// Reads an answer: returns "" with the structure (or the reader's refusal in *refusal, the
// structure then empty), or a sentence saying why the answer is malformed. Every count, index
// and length is checked against the bytes at hand; the refusal is cut to plain printable text.
QString readAnswer(const QByteArray &answer, ProductStructure &structure, QString *refusal);

} // namespace sim::step
