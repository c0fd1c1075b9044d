// BOMForm: the window of the BOM tool; its handlers call the Scan Now routines of scannow.h.
//
// Controls, found by object name:
//   "ScanNow", "Cancel"          command buttons (QPushButton)
//   "Frame1"                     the frame of the output options (QGroupBox)
//   "Output_Option_0" .. "_2"    the option buttons of the group "Output_Option" (QRadioButton);
//                                each also carries its index in the property "index", and the
//                                QButtonGroup named "Output_Option" gives them ids 0 to 2
//   "Text1"                      the text box (bom::TextBox)
//   "useFullComponentName"       the check box (QCheckBox)
//   "About"                      the menu-bar item (a QAction directly on the QMenuBar)
//
// Geometry is given in twips and converted with the screen's logical DPI. The tab order is that
// of the list above; the option group is one Tab stop, whose buttons the arrow keys move through.
//
// Text1 shows texts whose lines end with CR LF (hints, preview). It holds the text set exactly
// (Text1->text() is ScreenText itself, not a copy) and lays out only the lines on the screen, so
// a preview of a million lines costs its text and an index of line starts; toPlainText() gives
// the lines with LF breaks, as a plain text box would. Nothing reads the box back. It shows them
// in the system's fixed-pitch face at the window's size, so that the levels of a preview line up.
//
// While a host call waits (over the D-Bus transport), the window stays painted, user input still
// waits, and after a second its title says that Tralvex is not answering.
#pragma once

#include "qtmessageboxes.h"
#include "scannow.h"

#include <QElapsedTimer>
#include <QMainWindow>

#include <chrono>
#include <memory>

class QAction;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace bom {

class TextBox;

class BOMForm : public QMainWindow, private ScanView, private ScanProgress
{
    Q_OBJECT

  public:
    // transport: where scans reach the host. boxes: where message boxes go; null means real
    // modal boxes over this window. The form does not own boxes.
    explicit BOMForm(std::shared_ptr<host::Transport> transport, MessageBoxes *boxes = nullptr,
                     QWidget *parent = nullptr);
    ~BOMForm() override;

    // The module state of the tool, for tests that look at OutputTarget, ScreenText, ScanDone.
    const BomState &state() const { return m_state; }
    // Whether a Scan Now command is running.
    bool scanning() const { return m_scanning; }

    // While a host call waits: keeps the window painted (user input still waits) and, after a
    // second, says in the title that Tralvex is not answering. The D-Bus transport calls it.
    void whileHostWaits(std::chrono::milliseconds waited);

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    // Handlers.
    void onOutputOptionClicked(int index);
    void onScanNowClicked();
    void onCancelClicked();
    void onAboutTriggered();

    // ScanView
    void setText(const QString &text) override;
    void setBusy(bool busy) override;
    // ScanProgress
    void linesWritten(long long count) override;

    std::optional<int> selectedOption() const;

    std::shared_ptr<host::Transport> m_transport;
    std::unique_ptr<toolkit::QtMessageBoxes> m_ownBoxes;
    MessageBoxes *m_boxes;
    BomState m_state;

    QPushButton *m_scanNow;
    QPushButton *m_cancel;
    QGroupBox *m_frame;
    QButtonGroup *m_options;
    QRadioButton *m_option[3];
    TextBox *m_text;
    QCheckBox *m_useFullName;
    QAction *m_about;

    bool m_scanning = false;
    QElapsedTimer m_sinceRepaint;
};

} // namespace bom
