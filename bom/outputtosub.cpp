// Rendering of bill lines; files are written through a buffer so memory stays flat on any size.
#include "outputtosub.h"

namespace bom {

namespace {
constexpr qsizetype FlushSize = 1 << 16;
constexpr QStringView LineEnd = u"\r\n";
const QString BoxTitle = QStringLiteral("BOM");
} // namespace

OutputToSub::OutputToSub() : m_encoder(QStringConverter::System) {}

OutputToSub::~OutputToSub()
{
    if (m_file.isOpen()) {
        flush();
        m_file.close();
    }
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
    if (m_file.isOpen())
        m_file.close();
    m_buffer.clear();
    m_error.clear();
    m_reported = false;
    m_encoder.resetState();
    m_buffer.reserve(std::size_t(FlushSize) + 4096);
    m_file.setFileName(OutputTarget);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        boxes.show(
            QStringLiteral("Could not create %1: %2").arg(OutputTarget, m_file.errorString()),
            BoxTitle, StyleExclamation);
        return false;
    }
    return true;
}

void OutputToSub::append(QStringView text)
{
    // ASCII is the same in every encoding the system may use: copy it byte for byte and leave
    // the rest to the encoder.
    qsizetype i = 0;
    const qsizetype n = text.size();
    const QChar *data = text.data();
    while (i < n && data[i].unicode() < 0x80)
        ++i;
    if (i == n) {
        for (qsizetype k = 0; k < n; ++k)
            m_buffer.push_back(char(data[k].unicode()));
        return;
    }
    const QByteArray encoded = m_encoder.encode(text);
    m_buffer.append(encoded.constData(), std::size_t(encoded.size()));
}

void OutputToSub::flush()
{
    if (m_buffer.empty() || failed())
        return;
    if (m_file.write(m_buffer.data(), qint64(m_buffer.size())) != qint64(m_buffer.size()))
        m_error = m_file.errorString();
    m_buffer.clear(); // keeps the capacity
}

void OutputToSub::OutputTo(QStringView first, QStringView second, QStringView third)
{
    switch (OutputMode) {
    case IndentedFile:
        if (!m_file.isOpen() || failed())
            return;
        append(first);
        append(second);
        append(third);
        append(LineEnd);
        break;
    case CsvFile:
        if (first.isEmpty() || !m_file.isOpen() || failed())
            return;
        append(first);
        append(u",");
        if (needsCsvQuotes(third))
            append(csvField(third.toString()));
        else
            append(third);
        append(LineEnd);
        break;
    case ScreenPreview:
        ScreenText += first;
        ScreenText += second;
        ScreenText += third;
        ScreenText += LineEnd;
        return;
    default:
        return;
    }
    if (m_buffer.size() >= std::size_t(FlushSize))
        flush();
}

void OutputToSub::reportFailure(MessageBoxes &boxes)
{
    if (!failed() || m_reported)
        return;
    m_reported = true;
    boxes.show(QStringLiteral("Could not write %1: %2").arg(OutputTarget, m_error), BoxTitle,
               StyleExclamation);
}

bool OutputToSub::EndOutput(MessageBoxes &boxes)
{
    if (!m_file.isOpen())
        return true;
    flush();
    if (!failed() && !m_file.flush())
        m_error = m_file.errorString();
    m_file.close();
    if (!failed() && m_file.error() != QFileDevice::NoError)
        m_error = m_file.errorString();
    reportFailure(boxes);
    return !failed();
}

bool needsCsvQuotes(QStringView text)
{
    for (QChar c : text)
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    return false;
}

QString csvField(const QString &text)
{
    if (!needsCsvQuotes(text))
        return text;
    QString out = text;
    out.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace bom
