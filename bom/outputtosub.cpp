// Rendering of bill lines; files are written through a buffer so memory stays flat on any size.
#include "outputtosub.h"

#include "jsontree.h"
#include "partslist.h"

#include <cerrno>
#include <cstring>

namespace bom {

namespace {
// Renders the bill into one file or the screen text. BeginOutput or BeginOutputTo picks the form;
// OutputTo takes lines, OutputComponent feeds the parts list and the JSON tree, CompleteOutput
// writes what those held back, and EndOutput flushes and closes. File bytes gather in m_buffer,
// and the first write error stays in m_error, after which nothing more is written to that file. A
// failed or stopped bill goes through abandon(), which drops the waiting bytes and empties a file
// opened here by name.
constexpr std::size_t FlushSize = 1 << 16;
// Room for the longest ASCII piece copied in one go; longer or non-ASCII text goes through the
// encoder.
constexpr std::size_t BufferSize = 2 * FlushSize;
constexpr QStringView LineEnd = u"\r\n";
const QString BoxTitle = QStringLiteral("BOM");
} // namespace

OutputToSub::OutputToSub()
    : m_buffer(std::make_unique<char[]>(BufferSize)), m_encoder(QStringConverter::System)
{
}

OutputToSub::~OutputToSub()
{
    // After abandon() m_used is 0 and later lines were dropped, so this flush cannot bring back
    // part of a given-up bill.
    if (m_file.isOpen()) {
        flush();
        m_file.close();
    }
}

void OutputToSub::reset()
{
    if (m_file.isOpen())
        m_file.close();
    m_used = 0;
    m_error.clear();
    m_stopSentence.clear();
    m_reported = false;
    m_abandoned = false;
    m_borrowed = false;
    m_parts.reset();
    m_json.reset();
    m_encoder.resetState();
}

bool OutputToSub::BeginOutput(std::int16_t form, const QString &currentDir, MessageBoxes &boxes)
{
    OutputMode = form;
    if (form == ScreenPreview) {
        OutputTarget = QStringLiteral("Screen");
        return true;
    }
    if (form != IndentedFile && form != CsvFile)
        return true;

    OutputTarget = currentDir +
                   (form == IndentedFile ? QStringLiteral("/bom.txt") : QStringLiteral("/csv.txt"));
    reset();
    m_file.setFileName(OutputTarget);
    // Unbuffered, because m_buffer already gathers the bytes and a write error should show in
    // writeAll, not later inside QFile.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        boxes.show(
            QStringLiteral("Could not create %1: %2").arg(OutputTarget, m_file.errorString()),
            BoxTitle, MessageStyle::Exclamation);
        return false;
    }
    return true;
}

bool OutputToSub::BeginOutputTo(std::int16_t form, int descriptor, const QString &target,
                                MessageBoxes &boxes, bool partsOnly)
{
    OutputMode = form;
    OutputTarget = target;
    reset();
    m_borrowed = true;
    if (form == PartsListFile)
        m_parts = std::make_unique<PartsList>(partsOnly);
    else if (form == JsonTreeFile)
        m_json = std::make_unique<JsonTree>();
    if (!m_file.open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered,
                     QFileDevice::DontCloseHandle)) {
        boxes.show(QStringLiteral("Could not write %1: %2").arg(OutputTarget, m_file.errorString()),
                   BoxTitle, MessageStyle::Exclamation);
        return false;
    }
    return true;
}

void OutputToSub::appendBytes(const char *data, std::size_t size)
{
    // A piece larger than the whole buffer meets this test too, so the waiting bytes go out before
    // it and the order is kept.
    if (m_used + size > BufferSize)
        flush();
    if (size > BufferSize) {
        writeAll(data, qint64(size));
        return;
    }
    std::memcpy(m_buffer.get() + m_used, data, size);
    m_used += size;
}

void OutputToSub::append(QStringView text)
{
    const std::size_t n = std::size_t(text.size());
    if (n == 0)
        return;
    if (m_used + n > BufferSize)
        flush();
    // ASCII is the same in every encoding the system may use: copy it byte for byte and leave
    // the rest to the encoder.
    if (n <= BufferSize - m_used) {
        const char16_t *src = text.utf16();
        char *out = m_buffer.get() + m_used;
        std::size_t i = 0;
        for (; i < n && src[i] < 0x80; ++i)
            out[i] = char(src[i]);
        // At the first non-ASCII character m_used has not moved, so the bytes copied so far count
        // for nothing and the encoder takes the whole text again: "A10Ø" copies three bytes, then
        // starts over.
        if (i == n) {
            m_used += n;
            return;
        }
    }
    const QByteArray encoded = m_encoder.encode(text);
    if (std::size_t(encoded.size()) > BufferSize - m_used)
        flush();
    if (std::size_t(encoded.size()) > BufferSize - m_used) {
        // Larger than the whole buffer: straight to the file.
        writeAll(encoded.constData(), encoded.size());
        return;
    }
    std::memcpy(m_buffer.get() + m_used, encoded.constData(), std::size_t(encoded.size()));
    m_used += std::size_t(encoded.size());
}

void OutputToSub::writeAll(const char *data, qint64 size)
{
    // A full disk first takes part of a write and reports nothing; only the next write of the
    // rest fails with the reason.
    while (size > 0 && !failed()) {
        // Cleared so that a value left by an earlier call is not taken for the reason of this
        // write.
        errno = 0;
        const qint64 n = m_file.write(data, size);
        if (n <= 0) {
            const int e = errno;
            // A write can take 0 bytes without QFile noting an error; errno then gives the reason,
            // if it holds one.
            m_error = m_file.error() != QFileDevice::NoError || e == 0
                          ? m_file.errorString()
                          : QString::fromLocal8Bit(std::strerror(e));
            return;
        }
        data += n;
        size -= n;
    }
}

void OutputToSub::flush()
{
    if (m_used == 0)
        return;
    writeAll(m_buffer.get(), qint64(m_used));
    // Reset even when the write failed: the rest of the line is still copied into the buffer and
    // needs the room.
    m_used = 0;
}

void OutputToSub::OutputTo(QStringView first, QStringView second, QStringView third)
{
    switch (OutputMode) {
    case IndentedFile:
        if (!m_file.isOpen() || failed() || m_abandoned)
            return;
        append(first);
        append(second);
        append(third);
        append(LineEnd);
        break;
    case CsvFile:
        // Lines with an empty first piece are left out, and the second piece is not written: "2"
        // and "Bolt, M6" give 2,"Bolt, M6".
        if (first.isEmpty() || !m_file.isOpen() || failed() || m_abandoned)
            return;
        append(first);
        append(u",");
        if (needsCsvQuotes(third))
            append(csvField(third.toString()));
        else
            append(third);
        append(LineEnd);
        break;
    case PartsListFile:
        return; // built from the components
    case JsonTreeFile: {
        // The first header line names the assembly; the components make the tree.
        const QStringView heading = u"ASSEMBLY NAME: ";
        if (!m_json || !m_file.isOpen() || failed() || m_abandoned || !first.isEmpty() ||
            !third.startsWith(heading))
            return;
        // Must come before the first component: by then JsonTree would have opened a document
        // without a name, and this would start a second one inside it.
        m_json->begin(third.mid(heading.size()));
        takeJson();
        break;
    }
    case ScreenPreview:
        ScreenText += first;
        ScreenText += second;
        ScreenText += third;
        ScreenText += LineEnd;
        return;
    default:
        return;
    }
    // Flushing at half the buffer, 65536 of 131072 bytes, leaves room to copy the next line
    // without a flush in its middle, unless it is very long.
    if (m_used >= FlushSize)
        flush();
}

void OutputToSub::takeJson()
{
    // The view points into the tree's own buffer, so the bytes are copied before it is cleared.
    const std::string_view bytes = m_json->pending();
    appendBytes(bytes.data(), bytes.size());
    m_json->clearPending();
}

void OutputToSub::OutputComponent(std::int32_t level, QStringView fullName, bool hasChildren)
{
    if (!m_file.isOpen() || failed() || m_abandoned)
        return;
    if (m_parts && OutputMode == PartsListFile) {
        m_parts->component(level, fullName, hasChildren);
    } else if (m_json && OutputMode == JsonTreeFile) {
        m_json->component(level, fullName);
        takeJson();
        if (m_used >= FlushSize)
            flush();
    }
}

void OutputToSub::CompleteOutput()
{
    // After a failure the closing brackets are left out too, so a cut-off tree does not become
    // valid JSON.
    if (!m_file.isOpen() || failed() || m_abandoned)
        return;
    if (m_parts) {
        append(m_parts->text());
    } else if (m_json) {
        m_json->end();
        takeJson();
    }
}

QString OutputToSub::abandon()
{
    if (OutputMode != IndentedFile && OutputMode != CsvFile && OutputMode != PartsListFile &&
        OutputMode != JsonTreeFile)
        return QString();
    m_abandoned = true;
    // The waiting bytes go first, or a later flush could put them into the emptied file.
    m_used = 0;
    // A file handed over by the caller keeps what it has, and the box gets no sentence about it.
    if (!m_file.isOpen() || m_borrowed)
        return QString();
    // Reopened rather than resized: the same works for any file the name leads to.
    m_file.close();
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return QStringLiteral("%1 could not be emptied (%2) and holds an incomplete bill.")
            .arg(OutputTarget, m_file.errorString());
    return QStringLiteral("%1 has been left empty.").arg(OutputTarget);
}

void OutputToSub::reportFailure(MessageBoxes &boxes)
{
    if (!failed() || m_reported)
        return;
    // Only the box is held to once; m_error stays set, so failed() keeps answering true until the
    // next reset().
    m_reported = true;
    const QString leftEmpty = abandon();
    const QString what = m_stopSentence.isEmpty()
                             ? QStringLiteral("Could not write %1: %2.").arg(OutputTarget, m_error)
                             : m_stopSentence;
    boxes.show(what + (leftEmpty.isEmpty() ? QString() : QLatin1Char(' ') + leftEmpty), BoxTitle,
               MessageStyle::Exclamation);
}

void OutputToSub::stop(const QString &sentence)
{
    // The first reason wins. The sentence must not be empty, because failed() only looks at
    // whether m_error has text.
    if (failed())
        return;
    m_stopSentence = sentence;
    m_error = sentence;
}

bool OutputToSub::EndOutput(MessageBoxes &boxes)
{
    if (!m_file.isOpen())
        return true;
    if (!m_abandoned)
        flush();
    if (!failed() && !m_file.flush())
        m_error = m_file.errorString();
    // Before close(), since abandon() empties only a file that is still open.
    reportFailure(boxes);
    m_file.close();
    // Closing can bring up an error that no write reported.
    if (!failed() && m_file.error() != QFileDevice::NoError) {
        m_error = m_file.errorString();
        // Too late to empty: the file is closed. Say what is known.
        m_reported = true;
        boxes.show(QStringLiteral("Could not write %1: %2.").arg(OutputTarget, m_error), BoxTitle,
                   MessageStyle::Exclamation);
    }
    return !failed();
}

// Lets OutputTo write a plain name straight from its view, without making a QString of it.
bool needsCsvQuotes(QStringView text)
{
    for (QChar c : text)
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    return false;
}

// Quotes inside are doubled before the outer pair goes on: 12" pipe becomes "12"" pipe".
QString csvField(const QString &text)
{
    if (!needsCsvQuotes(text))
        return text;
    QString out = text;
    out.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace bom
