// The Parametric window: fixed controls laid out in twips; OK is one call into updatecommand.h.
#include "parametric.h"

#include "classiclook.h"
#include "fonts.h"
#include "hostwaiting.h"
#include "twips.h"
#include "updatecommand.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace parametric {

namespace {

// Client area of the window and its first place on the screen, in twips.
constexpr int ClientLeft = 1215;
constexpr int ClientTop = 1860;
constexpr int ClientWidth = 4590;
constexpr int ClientHeight = 3840;
// The entry boxes and the heading are drawn larger than the window's default face.
constexpr double EntryPointSize = 13.5;

QLineEdit *entryBox(QWidget *parent, const char *name, int left, int top)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setFont(toolkit::classicFont(EntryPointSize));
    box->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    toolkit::placeInTwips(box, left, top, 1485, 480);
    return box;
}

QLabel *caption(QWidget *parent, const char *name, const char *text, int left, int top)
{
    auto *label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    toolkit::placeInTwips(label, left, top, 690, 300);
    return label;
}

QPushButton *button(QWidget *parent, const char *name, int left, int top)
{
    auto *b = new QPushButton(QString::fromLatin1(name), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Neither button answers Enter, whichever control has the focus.
    b->setAutoDefault(false);
    b->setDefault(false);
    toolkit::placeInTwips(b, left, top, 1530, 480);
    return b;
}

} // namespace

Parametric::Parametric(std::shared_ptr<host::Transport> transport, toolkit::MessageBoxes *boxes,
                       QWidget *parent)
    : QWidget(parent), m_transport(toolkit::windowTransport(this, BoxTitle, std::move(transport)))
{
    m_boxes = toolkit::givenOrOwnBoxes(boxes, m_ownBoxes, this);

    setObjectName(QStringLiteral("Parametric"));
    setWindowTitle(BoxTitle);
    toolkit::applyClassicLook(this);
    setAutoFillBackground(true);

    // The geometry of a top-level widget is its client area, without the frame.
    setGeometry(toolkit::twipsRect(this, ClientLeft, ClientTop, ClientWidth, ClientHeight));

    // Deliberately not aligned: YValue, YLabel and OK stand a little off their neighbours.
    m_xValue = entryBox(this, "XValue", 1680, 1080);
    caption(this, "XLabel", "X Value", 675, 1140);
    m_yValue = entryBox(this, "YValue", 1695, 1635);
    caption(this, "YLabel", "Y Value", 690, 1710);
    m_zValue = entryBox(this, "ZValue", 1680, 2175);
    caption(this, "ZLabel", "Z Value", 675, 2235);

    auto *heading = new QLabel(QStringLiteral("Enter Block Sizes"), this);
    heading->setObjectName(QStringLiteral("Label1"));
    heading->setFont(toolkit::classicFont(EntryPointSize));
    heading->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    toolkit::placeInTwips(heading, 870, 450, 2760, 420);

    m_ok = button(this, "OK", 2490, 3015);
    m_quit = button(this, "Quit", 525, 3000);

    // Labels take no focus, so they drop out of the Tab order.
    setTabOrder(m_xValue, m_yValue);
    setTabOrder(m_yValue, m_zValue);
    setTabOrder(m_zValue, m_ok);
    setTabOrder(m_ok, m_quit);
    m_xValue->setFocus();

    connect(m_ok, &QPushButton::clicked, this, &Parametric::onOKClicked);
    connect(m_quit, &QPushButton::clicked, this, &Parametric::onQuitClicked);
}

Parametric::~Parametric() = default;

void Parametric::onOKClicked()
{
    UpdateCommand({m_xValue->text(), m_yValue->text(), m_zValue->text()}, QLocale(), m_transport,
                  *m_boxes);
}

void Parametric::onQuitClicked()
{
    // The last window closed ends the program; nothing is asked and the host is not touched.
    close();
}

} // namespace parametric
