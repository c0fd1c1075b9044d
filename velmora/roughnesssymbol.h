// RoughnessSymbol: the palette window; a click on a picture runs DrawSymbol (drawsymbol.h).
//
// Controls, found by object name:
//   "note1"                      the heading (QLineEdit: borderless, centred, disabled, read-only)
//   "Picture1" .. "Picture3"     the picture boxes (velmora::PictureBox, a QLabel with a bitmap)
//   "EnterValue", "Label1"       the labels (QLabel, disabled)
//   "NValue"                     the grade box (QLineEdit), the only control that takes input
//
// Geometry is given in twips and converted with the screen's logical DPI. The window keeps the
// host objects of its last command (heldObjects()) until the next one or its end. While a host
// call waits the window stays painted and, after a second, its title says that Tralvex is not
// answering (toolkit::WindowTransport).
#pragma once

#include "drawsymbol.h"
#include "qtmessageboxes.h"

#include <QLabel>
#include <QWidget>

#include <memory>
#include <optional>

class QLineEdit;

namespace toolkit {
class ApplicationBusyCursor;
}

namespace velmora {

// A picture box: shows a bitmap at its top left corner and reports a click on it.
class PictureBox : public QLabel
{
    Q_OBJECT

  public:
    using QLabel::QLabel;

  signals:
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    bool m_pressed = false;
};

class RoughnessSymbol : public QWidget, private BusyView
{
    Q_OBJECT

  public:
    // transport: where commands reach the host. boxes: where message boxes go; null means real
    // modal boxes over this window. The window does not own boxes.
    explicit RoughnessSymbol(std::shared_ptr<host::Transport> transport,
                             MessageBoxes *boxes = nullptr, QWidget *parent = nullptr);
    ~RoughnessSymbol() override;

    const HeldObjects &heldObjects() const { return m_held; }

  private:
    // Handlers.
    void onPicture1Click();
    void onPicture2Click();
    void onPicture3Click();

    void runCommand(SymbolKind kind);
    // BusyView
    void setBusy(bool busy) override;

    std::shared_ptr<host::Transport> m_transport;
    std::unique_ptr<toolkit::QtMessageBoxes> m_ownBoxes;
    MessageBoxes *m_boxes;
    HeldObjects m_held;
    std::unique_ptr<toolkit::ApplicationBusyCursor> m_busy;
    bool m_running = false;

    QLineEdit *m_note1;
    PictureBox *m_picture[3];
    QLabel *m_enterValue;
    QLabel *m_label1;
    QLineEdit *m_nValue;
};

} // namespace velmora
