// Real modal message boxes over a tool's window.
#include "qtmessageboxes.h"

#include <QMessageBox>

namespace toolkit {

void QtMessageBoxes::show(const QString &text, const QString &title, MessageStyle style)
{
    showDetailed(text, title, style, QString());
}

void QtMessageBoxes::showDetailed(const QString &text, const QString &title, MessageStyle style,
                                  const QString &details)
{
    QMessageBox box(style == MessageStyle::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
                    title, text, QMessageBox::Ok, m_parent);
    if (m_parent) {
        box.setFont(m_parent->font());
        box.setPalette(m_parent->palette());
    }
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

MessageBoxes *givenOrOwnBoxes(MessageBoxes *given, std::unique_ptr<QtMessageBoxes> &own,
                              QWidget *window)
{
    if (given)
        return given;
    own = std::make_unique<QtMessageBoxes>(window);
    return own.get();
}

} // namespace toolkit
