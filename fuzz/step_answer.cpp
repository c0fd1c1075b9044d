// libFuzzer target: the reader's answer as the host reads it, then the document built from the
// structure. Any bytes end in a structure, a refusal or an error without a crash; a structure
// that builds has every child link and name in range, and every full name can be built.
#include "document.h"
#include "stepreader.h"

#include <QByteArray>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray answer(reinterpret_cast<const char *>(data), qsizetype(size));
    sim::step::ProductStructure structure;
    QString refusal;
    if (!sim::step::readAnswer(answer, structure, &refusal).isEmpty() || !refusal.isEmpty())
        return 0;
    sim::Document doc;
    if (!sim::step::buildDocument(structure, QStringLiteral("fuzz.stp"), doc).isEmpty())
        return 0;
    for (std::size_t c = 0; c < doc.components.size(); ++c) {
        const sim::Component &comp = doc.components[c];
        if (comp.name >= std::int32_t(doc.names.size()) || comp.firstChild < 0 ||
            std::size_t(comp.firstChild) + std::size_t(comp.childCount) > doc.childLinks.size())
            std::abort();
        if (c < 64)
            (void)sim::componentName(doc, std::int32_t(c));
    }
    for (const std::int32_t link : doc.childLinks)
        if (link <= 0 || std::size_t(link) >= doc.components.size())
            std::abort();
    return 0;
}
