// The progress line of tralvex-bom on a terminal: components read and the rate, for long scans.
#pragma once

#include "reports.h"

#include <QString>

#include <chrono>
#include <functional>

namespace bom {

class ProgressLine : public ScanProgress
{
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // write: puts text on the terminal as it is (no line end added). Nothing shows during the
    // first second after construction; then the line is redrawn at most five times a second.
    ProgressLine(std::function<void(const QString &)> write, Clock clock);

    void linesWritten(long long count) override;
    // Wipes the line, if one is showing, so that the next text starts on a clean line.
    void clear();

    // "45,745 components read, 12,300 a second"
    static QString text(long long count, double perSecond);

  private:
    std::function<void(const QString &)> m_write;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_shown;
    qsizetype m_width = 0; // of the line showing; 0 when none
};

} // namespace bom
