// The look every tool window shares.
#include "classiclook.h"

#include "fonts.h"

#include <QWidget>

namespace toolkit {

void setClassicText(QPalette &palette, QPalette::ColorRole role)
{
    palette.setColor(QPalette::Active, role, Qt::black);
    palette.setColor(QPalette::Inactive, role, Qt::black);
    palette.setColor(QPalette::Disabled, role, ClassicDisabledText);
}

void applyClassicLook(QWidget *window)
{
    window->setFont(classicFont());
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, ClassicGrey);
    pal.setColor(QPalette::Button, ClassicGrey);
    setClassicText(pal, QPalette::WindowText);
    setClassicText(pal, QPalette::ButtonText);
    window->setPalette(pal);
}

} // namespace toolkit
