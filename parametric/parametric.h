// Parametric: the window of the Parametric tool; OK runs the update command of updatecommand.h.
//
// Controls, found by object name:
//   "XValue", "YValue", "ZValue"   the entry boxes (QLineEdit)
//   "XLabel", "YLabel", "ZLabel"   their captions (QLabel)
//   "Label1"                       the heading (QLabel)
//   "OK", "Quit"                   command buttons (QPushButton)
//
// Geometry is given in twips and converted with the screen's logical DPI; nothing moves when the
// window is resized. The Tab key moves XValue, YValue, ZValue, OK, Quit; neither button answers
// Enter or Escape. While a host call waits the window stays painted and, after a second, its title
// says that Tralvex is not answering (toolkit::WindowTransport).
#pragma once

#include "qtmessageboxes.h"
#include "transport.h"

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace parametric {

class Parametric : public QWidget
{
    Q_OBJECT

  public:
    // transport: where updates reach the host. boxes: where message boxes go; null means real
    // modal boxes over this window. The window does not own boxes.
    explicit Parametric(std::shared_ptr<host::Transport> transport,
                        toolkit::MessageBoxes *boxes = nullptr, QWidget *parent = nullptr);
    ~Parametric() override;

  private:
    void onOKClicked();
    void onQuitClicked();

    std::shared_ptr<host::Transport> m_transport;
    std::unique_ptr<toolkit::QtMessageBoxes> m_ownBoxes;
    toolkit::MessageBoxes *m_boxes;

    QLineEdit *m_xValue;
    QLineEdit *m_yValue;
    QLineEdit *m_zValue;
    QPushButton *m_ok;
    QPushButton *m_quit;
};

} // namespace parametric
