// Times the preview of a large bill: the text box taking a 100,000-line ScreenText, and a whole
// Scan Now in the screen form against the fake host. Run by hand: bench_bom_preview [lines].
#include "bomform.h"
#include "testing/fakehost.h"

#include "textbox.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>

#include <cstdio>

namespace {

class SilentBoxes : public bom::MessageBoxes
{
  public:
    void show(const QString &, const QString &, toolkit::MessageStyle) override {}
};

// A flat assembly of n parts under one root, each named like a real part of a deep tree.
host::Handle addAssembly(host::testing::FakeHost &fake, int n)
{
    host::HandleList parts;
    parts.reserve(n);
    for (int i = 0; i < n; ++i)
        parts << fake.addComponent(QStringLiteral("Gearbox/Housing-1/Bearing-%1").arg(i));
    host::Handle root = fake.addComponent(QStringLiteral("Gearbox"), parts);
    host::Handle doc = fake.addAssembly(QStringLiteral("Gearbox.TRXASM"), root);
    fake.setActiveDocument(doc);
    return doc;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;

    auto fake = std::make_shared<host::testing::FakeHost>();
    fake->setJournaling(false);
    addAssembly(*fake, lines - 1); // the root's line and lines - 1 parts
    SilentBoxes boxes;
    bom::BOMForm form(fake, &boxes);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    auto *text = form.findChild<bom::TextBox *>(QStringLiteral("Text1"));
    form.findChild<QRadioButton *>(QStringLiteral("Output_Option_2"))->click();

    std::vector<double> scans, shows;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        form.findChild<QPushButton *>(QStringLiteral("ScanNow"))->click();
        QApplication::processEvents(); // the first paint of the preview
        scans.push_back(t.nsecsElapsed() / 1e6);

        const QString preview = form.state().output.ScreenText;
        text->clear();
        QApplication::processEvents();
        t.start();
        text->setPlainText(preview);
        QApplication::processEvents();
        shows.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("preview of %d lines (%lld characters):\n", text->lineCount() - 1,
                static_cast<long long>(form.state().output.ScreenText.size()));
    std::printf("  text box takes the preview and paints: median %.1f ms\n", median(shows));
    std::printf("  whole Scan Now, screen form, fake host: median %.1f ms\n", median(scans));
    return 0;
}
