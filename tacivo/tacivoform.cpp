// The Tacivo window: fixed controls laid out in twips; each handler is one call.
#include "tacivoform.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "classiclook.h"
#include "fonts.h"
#include "hostwaiting.h"
#include "twips.h"

namespace tacivo {

namespace {

// Builds a window with a label, a search box and three buttons, and turns each click into one call
// of ApplySuppression. The constructor does the whole set-up: transport and message boxes first,
// then the controls, the tab order, size and place, and last the signal connections. The form
// keeps no search state between clicks: each handler reads the box afresh, and the handlers differ
// only in the action text they pass.
const QString Caption = QStringLiteral("Feature Suppression");

// Client area and where the window opens, in twips.
constexpr int ClientWidth = 2805;
// At 96 DPI a pixel is 15 twips, so the client area comes to 187 by 110 pixels.
constexpr int ClientHeight = 1650;
constexpr int OpenLeft = 7410;
constexpr int OpenTop = 810;
// The label and the search box; the buttons keep the window's font.
constexpr double SearchFontPoints = 9.75;

QPushButton *commandButton(const QString &name, const QString &caption, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    // Enter and Escape in the search box press no button.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

} // namespace

TacivoForm::TacivoForm(std::shared_ptr<host::Transport> transport, MessageBoxes *boxes,
                       QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_transport(toolkit::windowTransport(this, Caption, std::move(transport)))
{
    // m_boxes owns nothing: boxes given by the caller must outlive the form, because the handlers
    // use them at each click.
    m_boxes = toolkit::givenOrOwnBoxes(boxes, m_ownBoxes, this);

    setObjectName(QStringLiteral("TacivoForm"));
    setWindowTitle(Caption);
    toolkit::applyClassicLook(this);

    m_label = new QLabel(QStringLiteral("Enter Search Condition"), this);
    m_label->setObjectName(QStringLiteral("Label1"));
    m_label->setFont(toolkit::classicFont(SearchFontPoints));
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    toolkit::placeInTwips(m_label, 210, 45, 2175, 270);

    m_condition = new QLineEdit(this);
    m_condition->setObjectName(QStringLiteral("SuppressCondition"));
    m_condition->setFont(toolkit::classicFont(SearchFontPoints));
    toolkit::placeInTwips(m_condition, 270, 300, 2310, 375);

    m_suppress = commandButton(QStringLiteral("Suppress"), QStringLiteral("Suppress"), this);
    toolkit::placeInTwips(m_suppress, 240, 720, 1110, 285);
    m_unSuppress = commandButton(QStringLiteral("UnSuppress"), QStringLiteral("UnSuppress"), this);
    toolkit::placeInTwips(m_unSuppress, 1440, 720, 1110, 285);
    m_unSuppressWDependents = commandButton(QStringLiteral("UnSuppressWDependents"),
                                            QStringLiteral("UnSuppress w/Dependents"), this);
    toolkit::placeInTwips(m_unSuppressWDependents, 240, 1080, 2310, 315);

    // The label takes no focus; Tab runs from the search box through the three buttons.
    setTabOrder(m_condition, m_suppress);
    setTabOrder(m_suppress, m_unSuppress);
    setTabOrder(m_unSuppress, m_unSuppressWDependents);
    // Set before the window is shown; Qt remembers it, so typing starts in the search box.
    m_condition->setFocus();

    resize(toolkit::twipsSize(this, ClientWidth, ClientHeight));
    // Only the corner is used, hence the zero width and height.
    const QRect at = toolkit::twipsRect(this, OpenLeft, OpenTop, 0, 0);
    move(at.topLeft());

    connect(m_suppress, &QPushButton::clicked, this, &TacivoForm::onSuppressClicked);
    connect(m_unSuppress, &QPushButton::clicked, this, &TacivoForm::onUnSuppressClicked);
    connect(m_unSuppressWDependents, &QPushButton::clicked, this,
            &TacivoForm::onUnSuppressWDependentsClicked);
}

// The controls are children of the form, so QWidget's destructor deletes them after the members
// are gone.
TacivoForm::~TacivoForm() = default;

// The text goes on as typed, untrimmed, because blanks count in the search.
void TacivoForm::onSuppressClicked()
{
    ApplySuppression(m_condition->text(), SuppressAction, m_transport, *m_boxes);
}

void TacivoForm::onUnSuppressClicked()
{
    ApplySuppression(m_condition->text(), UnsuppressAction, m_transport, *m_boxes);
}

void TacivoForm::onUnSuppressWDependentsClicked()
{
    ApplySuppression(m_condition->text(), UnsuppressWDependentsAction, m_transport, *m_boxes);
}

} // namespace tacivo
