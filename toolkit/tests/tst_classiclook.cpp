// The classic look: a label's text black on grey, and grey while the label is disabled.
#include "classiclook.h"

#include <QLabel>
#include <QTest>
#include <QWidget>

#include <algorithm>

class TestClassicLook : public QObject
{
    Q_OBJECT

  private slots:
    void textColour_data();
    void textColour();
};

namespace {
// The value (HSV) of the darkest pixel a widget draws: the colour of its text on the grey.
int darkestPixel(QWidget *w)
{
    const QImage shot = w->grab().toImage();
    int darkest = 255;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            darkest = std::min(darkest, shot.pixelColor(x, y).value());
    return darkest;
}
} // namespace

void TestClassicLook::textColour_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::newRow("enabled") << true << 0 << 40;
    QTest::newRow("disabled") << false << 110 << 150;
}

void TestClassicLook::textColour()
{
    QFETCH(bool, enabled);
    QFETCH(int, low);
    QFETCH(int, high);
    QWidget window;
    toolkit::applyClassicLook(&window);
    auto *control = new QLabel(QStringLiteral("Sel Value"), &window);
    control->setEnabled(enabled);
    control->resize(120, 40);
    window.resize(140, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int darkest = darkestPixel(control);
    QVERIFY2(
        darkest >= low && darkest <= high,
        qPrintable(
            QStringLiteral("darkest pixel %1, want %2 to %3").arg(darkest).arg(low).arg(high)));
}

QTEST_MAIN(TestClassicLook)
#include "tst_classiclook.moc"
