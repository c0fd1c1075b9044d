// The palette window: fixed controls laid out in twips; each picture's click is one command.
#include "roughnesssymbol.h"

#include "bitmaps.h"
#include "busycursor.h"
#include "classiclook.h"
#include "fonts.h"
#include "hostwaiting.h"
#include "twips.h"

#include <QLineEdit>
#include <QMouseEvent>

namespace velmora {

namespace {

const QString Caption = QStringLiteral("Roughness Dwg Syms");
// The client area: its top left corner on the screen and its size, in twips.
constexpr int ClientLeft = 4935;
constexpr int ClientTop = 1185;
constexpr int ClientWidth = 2610;
constexpr int ClientHeight = 1050;

} // namespace

void PictureBox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressed = true;
    QLabel::mousePressEvent(event);
}

void PictureBox::mouseReleaseEvent(QMouseEvent *event)
{
    // A click is a press and a release of the left button over the picture.
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    QLabel::mouseReleaseEvent(event);
    if (click)
        emit clicked();
}

RoughnessSymbol::RoughnessSymbol(std::shared_ptr<host::Transport> transport, MessageBoxes *boxes,
                                 QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_transport(toolkit::windowTransport(this, Caption, std::move(transport)))
{
    m_boxes = toolkit::givenOrOwnBoxes(boxes, m_ownBoxes, this);

    setObjectName(QStringLiteral("RoughnessSymbol"));
    setWindowTitle(Caption);
    setFont(toolkit::classicFont());
    // Only the window's roles: message boxes over it keep the style's own button colours.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, toolkit::ClassicGrey);
    toolkit::setClassicText(pal, QPalette::WindowText); // the disabled labels grey
    setPalette(pal);
    setAutoFillBackground(true);
    // Fixed single border: the client area keeps its size.
    setGeometry(toolkit::twipsRect(this, ClientLeft, ClientTop, ClientWidth, ClientHeight));
    setFixedSize(toolkit::twipsSize(this, ClientWidth, ClientHeight));

    m_note1 = new QLineEdit(QStringLiteral("Select Insertion Point"), this);
    m_note1->setObjectName(QStringLiteral("note1"));
    m_note1->setFrame(false);
    m_note1->setAlignment(Qt::AlignCenter);
    m_note1->setFont(toolkit::classicFont(8.25, true));
    m_note1->setReadOnly(true);
    m_note1->setEnabled(false);
    QPalette notePal = m_note1->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // A heading: black on grey, also while disabled.
        notePal.setColor(group, QPalette::Base, toolkit::ClassicGrey);
        notePal.setColor(group, QPalette::Text, Qt::black);
    }
    m_note1->setPalette(notePal);
    toolkit::placeInTwips(m_note1, 120, 0, 1935, 255);

    static const struct
    {
        const char *name;
        int left, height;
        SymbolKind kind;
    } pictures[3] = {
        {"Picture1", 105, 600, SymbolKind::CircleSymbol},
        {"Picture2", 720, 615, SymbolKind::BarSymbol},
        {"Picture3", 1320, 615, SymbolKind::GradeSymbol},
    };
    for (int i = 0; i < 3; ++i) {
        auto *p = new PictureBox(this);
        p->setObjectName(QString::fromLatin1(pictures[i].name));
        p->setPixmap(QPixmap::fromImage(symbolBitmap(pictures[i].kind)));
        // Shown from its top left corner; what does not fit the box is cut off.
        p->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        p->setMinimumSize(0, 0);
        p->setFocusPolicy(Qt::NoFocus);
        toolkit::placeInTwips(p, pictures[i].left, 360, 495, pictures[i].height);
        m_picture[i] = p;
    }

    // Made in tab order, which is also the order of the focus chain.
    m_label1 = new QLabel(QStringLiteral("N"), this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_label1->setFont(toolkit::classicFont(12, true));
    m_label1->setEnabled(false);
    toolkit::placeInTwips(m_label1, 1860, 480, 255, 375);

    m_nValue = new QLineEdit(QStringLiteral("8"), this);
    m_nValue->setObjectName(QStringLiteral("NValue"));
    m_nValue->setAlignment(Qt::AlignCenter);
    m_nValue->setFont(toolkit::classicFont(9.75, true));
    toolkit::placeInTwips(m_nValue, 2100, 480, 372, 360);

    m_enterValue = new QLabel(QStringLiteral("Sel Value"), this);
    m_enterValue->setObjectName(QStringLiteral("EnterValue"));
    m_enterValue->setEnabled(false);
    toolkit::placeInTwips(m_enterValue, 1860, 240, 735, 255);

    QWidget *order[] = {m_note1,  m_picture[0], m_picture[1], m_picture[2],
                        m_label1, m_nValue,     m_enterValue};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    m_nValue->setFocus();

    connect(m_picture[0], &PictureBox::clicked, this, &RoughnessSymbol::onPicture1Click);
    connect(m_picture[1], &PictureBox::clicked, this, &RoughnessSymbol::onPicture2Click);
    connect(m_picture[2], &PictureBox::clicked, this, &RoughnessSymbol::onPicture3Click);
}

RoughnessSymbol::~RoughnessSymbol() = default;

void RoughnessSymbol::onPicture1Click()
{
    runCommand(SymbolKind::CircleSymbol);
}

void RoughnessSymbol::onPicture2Click()
{
    runCommand(SymbolKind::BarSymbol);
}

void RoughnessSymbol::onPicture3Click()
{
    runCommand(SymbolKind::GradeSymbol);
}

void RoughnessSymbol::runCommand(SymbolKind kind)
{
    // A click that reaches the window while a box of a command is up starts nothing.
    if (m_running)
        return;
    m_running = true;
    DrawSymbol(kind, m_nValue->text(), m_held, m_transport, *this, *m_boxes);
    m_running = false;
}

void RoughnessSymbol::setBusy(bool busy)
{
    if (busy)
        m_busy = std::make_unique<toolkit::ApplicationBusyCursor>();
    else
        m_busy.reset();
}

} // namespace velmora
