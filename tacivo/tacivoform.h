// TacivoForm: the window of the Tacivo tool; each button calls ApplySuppression.
//
// Controls, found by object name:
//   "Label1"                   the label above the search box (QLabel)
//   "SuppressCondition"        the search box (QLineEdit)
//   "Suppress", "UnSuppress", "UnSuppressWDependents"
//                              the command buttons (QPushButton), none of them a default button
//
// Geometry is given in twips and converted with the screen's logical DPI; the controls keep their
// places when the window is resized. While a host call waits the window stays painted and, after
// a second, its title says that Tralvex is not answering (toolkit::WindowTransport).
#pragma once

#include "applysuppression.h"
#include "qtmessageboxes.h"

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tacivo {

class TacivoForm : public QWidget
{
    Q_OBJECT

  public:
    // transport: where commands reach the host. boxes: where message boxes go; null means real
    // modal boxes over this window. The form does not own boxes.
    explicit TacivoForm(std::shared_ptr<host::Transport> transport, MessageBoxes *boxes = nullptr,
                        QWidget *parent = nullptr);
    ~TacivoForm() override;

  private:
    // Handlers.
    void onSuppressClicked();
    void onUnSuppressClicked();
    void onUnSuppressWDependentsClicked();

    std::shared_ptr<host::Transport> m_transport;
    std::unique_ptr<toolkit::QtMessageBoxes> m_ownBoxes;
    MessageBoxes *m_boxes;

    QLabel *m_label;
    QLineEdit *m_condition;
    QPushButton *m_suppress;
    QPushButton *m_unSuppress;
    QPushButton *m_unSuppressWDependents;
};

} // namespace tacivo
