// The look every tool window shares.
#include "classiclook.h"

#include "fonts.h"

#include <QWidget>

namespace toolkit {

void applyClassicLook(QWidget *window)
{
    window->setFont(classicFont());
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, ClassicGrey);
    pal.setColor(QPalette::Button, ClassicGrey);
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::ButtonText, Qt::black);
    window->setPalette(pal);
}

} // namespace toolkit
