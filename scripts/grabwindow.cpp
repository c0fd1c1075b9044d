// Saves one window of the X display as a PNG: grabwindow <window id> <file.png>.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

// Grabs the given window through Qt's primary screen and writes it as a PNG, ending with 2 for bad
// arguments and 1 when the grab or the save fails.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <window id> <file.png>\n", argv[0]);
        return 2;
    }
    bool ok = false;
    // Base 0 goes by the prefix, so "0x1f" and "31" name the same window.
    const WId window = QByteArray(argv[1]).toULongLong(&ok, 0);
    if (!ok) {
        std::fprintf(stderr, "%s: not a window id: %s\n", argv[0], argv[1]);
        return 2;
    }
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(window);
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "%s: could not grab window %s into %s\n", argv[0], argv[1], argv[2]);
        return 1;
    }
    return 0;
}
