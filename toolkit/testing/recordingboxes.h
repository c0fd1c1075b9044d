// Message boxes for tests: each box is recorded instead of shown.
#pragma once

#include "../messageboxes.h"

#include <QList>
#include <QTest>

#include <functional>

namespace toolkit::testing {

// A box as the user would have seen it; style is the classic code (0, 48) so that tables of
// expected boxes read as the tools' texts give them.
struct ShownBox
{
    QString text;
    QString title;
    int style;
    // What "Show Details..." would unfold; empty for a box without details.
    QString details = {};
    friend bool operator==(const ShownBox &, const ShownBox &) = default;
};

inline char *toString(const ShownBox &b)
{
    if (b.details.isEmpty())
        return QTest::toString(QStringLiteral("{%1, %2, %3}").arg(b.text, b.title).arg(b.style));
    return QTest::toString(QStringLiteral("{%1, %2, %3, details: %4}")
                               .arg(b.text, b.title)
                               .arg(b.style)
                               .arg(b.details));
}

class RecordingBoxes : public MessageBoxes
{
  public:
    void show(const QString &text, const QString &title, MessageStyle style) override
    {
        showDetailed(text, title, style, QString());
    }
    void showDetailed(const QString &text, const QString &title, MessageStyle style,
                      const QString &details) override
    {
        boxes.push_back({text, title, int(style), details});
        if (onShow)
            onShow();
    }

    QList<ShownBox> boxes;
    // Runs while the box is "open": for checks of what the user sees at that moment.
    std::function<void()> onShow;
};

} // namespace toolkit::testing
