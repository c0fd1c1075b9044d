// The classic dialog face.
#include "fonts.h"

namespace toolkit {

QFont classicFont(double pointSize, bool bold)
{
    // Pinned in the program: fontconfig's own choice changes with unrelated font packages.
    static const bool substituted = [] {
        QFont::insertSubstitution(QString::fromLatin1(ClassicFamily),
                                  QString::fromLatin1(ClassicSubstitute));
        return true;
    }();
    Q_UNUSED(substituted);
    QFont font(QString::fromLatin1(ClassicFamily));
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

} // namespace toolkit
