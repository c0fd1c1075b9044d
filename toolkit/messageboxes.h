// How a tool's routines talk to the user: modal message boxes, behind an interface so that the
// routines run without a window.
#pragma once

#include <QString>

namespace toolkit {

// Ok: the OK button alone, no icon. Exclamation: OK with the exclamation icon. The values are the
// classic style codes.
enum class MessageStyle : int { Ok = 0, Exclamation = 48 };

class MessageBoxes
{
  public:
    virtual ~MessageBoxes() = default;
    // A modal box; returns when the user has closed it. The answer is not used.
    virtual void show(const QString &text, const QString &title, MessageStyle style) = 0;
    // The same box with details the user may unfold ("Show Details..."): the raw text behind the
    // sentence. Boxes that cannot show details show the text alone.
    virtual void showDetailed(const QString &text, const QString &title, MessageStyle style,
                              const QString &details)
    {
        Q_UNUSED(details);
        show(text, title, style);
    }
};

} // namespace toolkit
