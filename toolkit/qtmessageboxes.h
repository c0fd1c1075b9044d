// Real modal message boxes over a tool's window.
#pragma once

#include "messageboxes.h"

class QWidget;

namespace toolkit {

class QtMessageBoxes : public MessageBoxes
{
  public:
    // The boxes are modal to parent and take its font and palette.
    explicit QtMessageBoxes(QWidget *parent) : m_parent(parent) {}
    void show(const QString &text, const QString &title, MessageStyle style) override;
    void showDetailed(const QString &text, const QString &title, MessageStyle style,
                      const QString &details) override;

  private:
    QWidget *m_parent;
};

} // namespace toolkit
