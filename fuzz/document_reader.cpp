// libFuzzer target: the document reader and writer. Any input is read without a crash; a
// document that reads is written, read again and written again, and the two texts must be the
// same (the written form is a fixed point).
#include "document.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The first byte picks the extension, so every document type gets its checks.
    static const char *const names[] = {"Fuzz.TRXMOD", "Fuzz.TRXASM", "Fuzz.TRXDRW"};
    if (size == 0)
        return 0;
    const QString name = QString::fromLatin1(names[data[0] % 3]);
    const QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    sim::Document doc;
    if (!sim::parseDocument(text, name, doc).isEmpty())
        return 0;
    const QByteArray first = sim::documentText(doc);
    sim::Document again;
    const QString error = sim::parseDocument(first, name, again);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "the written text does not read back: %s\n%s\n", qPrintable(error),
                     first.constData());
        std::abort();
    }
    const QByteArray second = sim::documentText(again);
    if (second != first) {
        std::fprintf(stderr, "the written text is no fixed point:\n%s\n---\n%s\n",
                     first.constData(), second.constData());
        std::abort();
    }
    return 0;
}
