// Real modal message boxes over a tool's window.
#pragma once

#include "messageboxes.h"

#include <memory>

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

// The boxes a window reports through: those it was given, or else real boxes over the window,
// made here and kept in own.
MessageBoxes *givenOrOwnBoxes(MessageBoxes *given, std::unique_ptr<QtMessageBoxes> &own,
                              QWidget *window);

} // namespace toolkit
