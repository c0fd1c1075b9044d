// How the BOM routines report to the user: modal message boxes, progress and the window's text.
#pragma once

#include <QString>

namespace bom {

// Message box styles: OK alone, or OK with the exclamation icon.
enum MessageStyle : int { StyleOk = 0, StyleExclamation = 48 };

class MessageBoxes
{
  public:
    virtual ~MessageBoxes() = default;
    // A modal box; returns when the user has closed it. The answer is not used.
    virtual void show(const QString &text, const QString &title, int style) = 0;
};

class ScanProgress
{
  public:
    virtual ~ScanProgress() = default;
    // Called during a scan every few hundred lines with the number of component lines so far.
    virtual void linesWritten(long long count) = 0;
};

} // namespace bom
