// Real modal message boxes over a tool's window.
#include "qtmessageboxes.h"

#include <QMessageBox>

namespace toolkit {

void QtMessageBoxes::show(const QString &text, const QString &title, MessageStyle style)
{
    QMessageBox box(style == MessageStyle::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
                    title, text, QMessageBox::Ok, m_parent);
    if (m_parent) {
        box.setFont(m_parent->font());
        box.setPalette(m_parent->palette());
    }
    box.exec();
}

} // namespace toolkit
