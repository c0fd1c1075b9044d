// The BOM window: fixed controls laid out in twips; each handler is one call into scannow.h.
#include "bomform.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLayout>
#include <QMenuBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>

#include "classiclook.h"
#include "hostwaiting.h"
#include "textbox.h"
#include "twips.h"

namespace bom {

namespace {

const QString BoxTitle = QStringLiteral("BOM");
const QString Caption = QStringLiteral("BOM Wizard");
const QString Credits = QStringLiteral("BOM - written by the Tralvex tools team");

// Client area of the window, in twips.
constexpr int ClientWidth = 6060;
constexpr int ClientHeight = 6990;
// Progress is shown, and the window repainted, at most this often during a scan.
constexpr int RepaintEveryMs = 100;

// The gap between an option button's or check box's indicator and its caption, as narrow as in the
// classic look the control sizes were made for, so that the captions fit their fixed widths.
class CaptionSpacingStyle : public QProxyStyle
{
  public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option,
                    const QWidget *widget) const override
    {
        if (metric == PM_RadioButtonLabelSpacing || metric == PM_CheckBoxLabelSpacing)
            return 3;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

BOMForm::BOMForm(std::shared_ptr<host::Transport> transport, MessageBoxes *boxes, QWidget *parent)
    : QMainWindow(parent), m_transport(std::move(transport))
{
    m_boxes = toolkit::givenOrOwnBoxes(boxes, m_ownBoxes, this);

    setObjectName(QStringLiteral("BOMForm"));
    setWindowTitle(Caption);
    toolkit::applyClassicLook(this);

    m_about = menuBar()->addAction(QStringLiteral("&About"));
    m_about->setObjectName(QStringLiteral("About"));

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(toolkit::twipsSize(this, ClientWidth, ClientHeight));
    setCentralWidget(client);
    // The window keeps the size of its client area plus the menu bar.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    m_scanNow = new QPushButton(QStringLiteral("&Scan Now"), client);
    m_scanNow->setObjectName(QStringLiteral("ScanNow"));
    toolkit::placeInTwips(m_scanNow, 4440, 240, 1335, 375);

    m_cancel = new QPushButton(QStringLiteral("Cancel"), client);
    m_cancel->setObjectName(QStringLiteral("Cancel"));
    toolkit::placeInTwips(m_cancel, 4440, 840, 1335, 375);

    m_frame = new QGroupBox(QStringLiteral("Output Options: "), client);
    m_frame->setObjectName(QStringLiteral("Frame1"));
    toolkit::placeInTwips(m_frame, 240, 120, 2655, 1575);

    static const struct
    {
        const char *caption;
        int top, width;
    } options[3] = {
        {"Indented text file", 345, 1560},
        {"CSV (text file)", 690, 2295},
        {"Preview Screen", 1065, 1575},
    };
    auto *captionStyle = new CaptionSpacingStyle;
    captionStyle->setParent(this);
    m_options = new QButtonGroup(this);
    m_options->setObjectName(QStringLiteral("Output_Option"));
    for (int i = 0; i < 3; ++i) {
        m_option[i] = new QRadioButton(QString::fromLatin1(options[i].caption), m_frame);
        m_option[i]->setObjectName(QStringLiteral("Output_Option_%1").arg(i));
        m_option[i]->setProperty("index", i);
        m_option[i]->setStyle(captionStyle);
        toolkit::placeInTwips(m_option[i], 240, options[i].top, options[i].width, 255);
        m_options->addButton(m_option[i], i);
    }

    m_text = new TextBox(client);
    m_text->setObjectName(QStringLiteral("Text1"));
    m_text->setLineWrapMode(TextBox::WidgetWidth);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the next control, as in every other box of the window.
    m_text->setTabChangesFocus(true);
    // The levels of the bill line up only in a fixed-pitch face.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setStyleHint(QFont::Monospace);
    fixed.setFixedPitch(true);
    fixed.setPointSizeF(font().pointSizeF());
    m_text->setFont(fixed);
    toolkit::placeInTwips(m_text, 240, 1800, 5535, 4815);

    m_useFullName = new QCheckBox(QStringLiteral("Use Full Component Name"), client);
    m_useFullName->setObjectName(QStringLiteral("useFullComponentName"));
    m_useFullName->setStyle(captionStyle);
    toolkit::placeInTwips(m_useFullName, 3600, 1320, 2295, 255);

    QWidget *order[] = {m_scanNow,   m_cancel, m_option[0],  m_option[1],
                        m_option[2], m_text,   m_useFullName};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    m_scanNow->setFocus();

    connect(m_options, &QButtonGroup::idClicked, this, &BOMForm::onOutputOptionClicked);
    connect(m_scanNow, &QPushButton::clicked, this, &BOMForm::onScanNowClicked);
    connect(m_cancel, &QPushButton::clicked, this, &BOMForm::onCancelClicked);
    connect(m_about, &QAction::triggered, this, &BOMForm::onAboutTriggered);

    m_transport->setWhileWaiting(
        [this](std::chrono::milliseconds waited) { whileHostWaits(waited); });
}

BOMForm::~BOMForm()
{
    // The transport may outlive the window.
    m_transport->setWhileWaiting({});
}

std::optional<int> BOMForm::selectedOption() const
{
    for (int i = 0; i < 3; ++i) {
        if (m_option[i]->isChecked())
            return i;
    }
    return std::nullopt;
}

void BOMForm::onOutputOptionClicked(int index)
{
    // The hint follows the first selected button, not the index of the click.
    Q_UNUSED(index);
    if (m_scanning)
        return;
    setText(OptionHint(selectedOption(), QDir::currentPath()));
}

void BOMForm::onScanNowClicked()
{
    // Events reach the window while a long scan repaints it; none may start a second command.
    if (m_scanning)
        return;
    m_scanning = true;
    std::optional<std::int16_t> form;
    if (auto selected = selectedOption())
        form = std::int16_t(*selected);
    ScanNow(m_state, form, QDir::currentPath(), m_useFullName->isChecked() ? 1 : 0, m_transport,
            *this, *m_boxes, this);
    setBusy(false);
    m_scanning = false;
}

void BOMForm::onCancelClicked()
{
    if (m_scanning)
        return;
    close();
}

void BOMForm::onAboutTriggered()
{
    if (m_scanning)
        return;
    m_boxes->show(Credits, BoxTitle, MessageStyle::Ok);
}

void BOMForm::closeEvent(QCloseEvent *event)
{
    if (m_scanning) {
        event->ignore();
        return;
    }
    event->accept();
}

void BOMForm::setText(const QString &text)
{
    m_text->setPlainText(text);
}

void BOMForm::setBusy(bool busy)
{
    // The text box keeps a pointer of its own; it shows the hourglass too while the window does.
    if (busy) {
        setCursor(Qt::WaitCursor);
        m_text->viewport()->setCursor(Qt::WaitCursor);
        m_sinceRepaint.start();
    } else {
        unsetCursor();
        m_text->viewport()->setCursor(Qt::IBeamCursor);
        setWindowTitle(Caption);
    }
}

void BOMForm::whileHostWaits(std::chrono::milliseconds waited)
{
    toolkit::keepPaintedWhileWaiting(this, Caption, waited);
    m_sinceRepaint.start();
}

void BOMForm::linesWritten(long long count)
{
    if (m_sinceRepaint.isValid() && m_sinceRepaint.elapsed() < RepaintEveryMs)
        return;
    setWindowTitle(QStringLiteral("%1 - %2 components").arg(Caption).arg(count));
    // Keeps the window painted; user input waits until the scan has ended.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    m_sinceRepaint.start();
}

} // namespace bom
