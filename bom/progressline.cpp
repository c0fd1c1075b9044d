// Redraws one line in place with a carriage return; wiped with blanks at the end.
#include "progressline.h"

#include "hostmessages.h"

namespace bom {

namespace {
constexpr auto ShowAfter = std::chrono::seconds(1);
constexpr auto RedrawEvery = std::chrono::milliseconds(200);

QString grouped(long long n)
{
    // "after 45,745 components" gives the grouping the sentences use.
    return toolkit::afterCount(n, QString(), QString()).mid(6).trimmed();
}
} // namespace

ProgressLine::ProgressLine(std::function<void(const QString &)> write, Clock clock)
    : m_write(std::move(write)), m_clock(std::move(clock)), m_start(m_clock())
{
}

QString ProgressLine::text(long long count, double perSecond)
{
    return QStringLiteral("%1 %2 read, %3 a second")
        .arg(grouped(count),
             count == 1 ? QStringLiteral("component") : QStringLiteral("components"),
             grouped((long long)(perSecond + 0.5)));
}

void ProgressLine::linesWritten(long long count)
{
    const auto now = m_clock();
    const auto elapsed = now - m_start;
    if (elapsed < ShowAfter || (m_width > 0 && now - m_shown < RedrawEvery))
        return;
    m_shown = now;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const QString line = text(count, double(count) / seconds);
    // Blanks over the end of a longer line before.
    const QString pad(qMax<qsizetype>(0, m_width - line.size()), u' ');
    m_write(u'\r' + line + pad);
    m_width = line.size();
}

void ProgressLine::clear()
{
    if (m_width == 0)
        return;
    m_write(u'\r' + QString(m_width, u' ') + u'\r');
    m_width = 0;
}

} // namespace bom
