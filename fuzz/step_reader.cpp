// libFuzzer target: a STEP file opened the way the host opens it, through the reader process.
// Whatever the file does to the reader (crash, exhaust a limit, answer anything), the host side
// ends with a document or a refusal naming the file, and never shows a memory address.
#include "document.h"
#include "stepreader.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("fuzz.stp"));
    static const bool ready = [] {
        sim::step::setReaderProgram(QStringLiteral(TRALVEX_STEP_READER_EXE));
        return dir.isValid();
    }();
    if (!ready)
        std::abort();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(reinterpret_cast<const char *>(data), qsizetype(size)) != qsizetype(size))
            std::abort();
    }
    // Tighter than the host's, so that a slow input ends within libFuzzer's own timeout.
    sim::step::ReaderLimits limits;
    limits.cpuSeconds = 4;
    limits.waitSeconds = 8;
    sim::Document doc;
    const QString error = sim::step::loadStepDocument(path, doc, limits);
    static const QRegularExpression address(QStringLiteral(R"(0x[0-9a-fA-F]{4,})"));
    if (!error.isEmpty() && (!error.startsWith(path + QStringLiteral(": ")) ||
                             error.mid(path.size()).contains(address))) {
        std::fprintf(stderr, "refusal of the wrong form: %s\n", qPrintable(error));
        std::abort();
    }
    if (!error.isEmpty() && !doc.components.empty())
        std::abort(); // a refused file leaves no document
    return 0;
}
