// Benchmark, run by hand: the preview of a large bill in the BOM window. For each size, in a
// process of its own: the screen text built line by line as the scan builds it, then handed to
// the window's text box, painted, scrolled to the end and back; the longest time the event loop
// stood still meanwhile, and the process's peak resident set against the screen text's own size
// (target: no stall over 100 ms, peak below the text plus 100 MB). With --plain-text-box the same
// runs show the text in a plain text box as the window once did, for comparison. Then a whole
// Scan Now in the screen form against the fake host, in this process.
//
//   bench_bom_preview [--plain-text-box] [ROUNDS] [LINES...]   (5 rounds, 100000 1000000)
//   bench_bom_preview --one LINES [--plain-text-box]           one run; prints its figures
#include "bomform.h"
#include "processmemory.h"
#include "testing/fakehost.h"
#include "textbox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

class SilentBoxes : public bom::MessageBoxes
{
  public:
    void show(const QString &, const QString &, toolkit::MessageStyle) override {}
};

// The screen text of an assembly of `lines` - 3 components, ten children each, depth first, made
// by the line output as the scan makes it.
QString screenText(int lines)
{
    constexpr int Fanout = 10;
    SilentBoxes boxes;
    bom::OutputToSub out;
    out.BeginOutput(bom::ScreenPreview, QString(), boxes);
    out.OutputTo(u"", u"", u"ASSEMBLY NAME: Gearbox");
    out.OutputTo(u"", u"", u"");
    out.OutputTo(u"", u"", u"Level");
    const int count = lines - 3;
    std::vector<std::pair<int, int>> stack; // component, children written
    auto line = [&](int component) {
        const int depth = int(stack.size());
        out.OutputTo(host::SignedText(depth), QString(4 + 5 * depth, u' '),
                     QStringLiteral("Bearing-%1").arg(component));
        stack.push_back({component, 0});
    };
    line(0);
    while (!stack.empty()) {
        auto &[component, done] = stack.back();
        const int child = component * Fanout + 1 + done;
        if (done < Fanout && child < count) {
            ++done;
            line(child);
            continue;
        }
        stack.pop_back();
    }
    return out.ScreenText;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// One run: prints "<longest stall ms> <peak kB> <text bytes> <fill ms>".
int runOnce(int lines, bool plain)
{
    SilentBoxes boxes;
    auto fake = std::make_shared<host::testing::FakeHost>();
    bom::BOMForm form(fake, &boxes);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    auto *box = form.findChild<bom::TextBox *>(QStringLiteral("Text1"));
    // The plain text box as the window had it, in the same place.
    QPlainTextEdit *plainBox = nullptr;
    if (plain) {
        plainBox = new QPlainTextEdit(box->parentWidget());
        plainBox->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        plainBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        plainBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        plainBox->setFont(box->font());
        plainBox->setGeometry(box->geometry());
        box->hide();
        plainBox->show();
    }
    QWidget *shown = plain ? static_cast<QWidget *>(plainBox) : box;
    shown->setFocus();

    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed(), worst = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    auto phase = [&](std::function<void()> act) {
        QTimer::singleShot(0, act);
        QTest::qWait(150);
    };
    ticker.start();
    // The scan grows the text while the window is painted between lines.
    const QString text = screenText(lines);
    last = clock.nsecsElapsed();
    double fillMs = 0;
    phase([&] {
        QElapsedTimer t;
        t.start();
        if (plain)
            plainBox->setPlainText(text);
        else
            box->setPlainText(text);
        shown->repaint();
        fillMs = double(t.nsecsElapsed()) / 1e6;
    });
    phase([&] { QTest::keySequence(shown, QKeySequence::MoveToEndOfDocument); });
    for (int i = 0; i < 3; ++i)
        phase([&] { QTest::keyClick(shown, Qt::Key_PageUp); });
    phase([&] { QTest::keySequence(shown, QKeySequence::MoveToStartOfDocument); });
    ticker.stop();
    std::printf("%.1f %ld %lld %.1f\n", double(worst) / 1e6, bench::selfKb("VmHWM:"),
                static_cast<long long>(text.size() * 2), fillMs);
    return 0;
}

// A flat assembly of n parts under one root, each named like a real part of a deep tree.
void addAssembly(host::testing::FakeHost &fake, int n)
{
    host::HandleList parts;
    parts.reserve(n);
    for (int i = 0; i < n; ++i)
        parts << fake.addComponent(QStringLiteral("Gearbox/Housing-1/Bearing-%1").arg(i));
    host::Handle root = fake.addComponent(QStringLiteral("Gearbox"), parts);
    fake.setActiveDocument(fake.addAssembly(QStringLiteral("Gearbox.TRXASM"), root));
}

// A whole Scan Now in the screen form against the fake host, median ms.
double scanNowMs(int lines)
{
    auto fake = std::make_shared<host::testing::FakeHost>();
    fake->setJournaling(false);
    addAssembly(*fake, lines - 4); // the headers, the root's line and the parts
    SilentBoxes boxes;
    bom::BOMForm form(fake, &boxes);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return -1;
    form.findChild<QRadioButton *>(QStringLiteral("Output_Option_2"))->click();
    std::vector<double> scans;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        form.findChild<QPushButton *>(QStringLiteral("ScanNow"))->click();
        QApplication::processEvents(); // the first paint of the preview
        scans.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return median(scans);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool plain = args.removeAll(QStringLiteral("--plain-text-box")) > 0;
    if (args.size() == 2 && args[0] == QLatin1String("--one"))
        return runOnce(args[1].toInt(), plain);

    const int rounds = args.isEmpty() ? 5 : args.takeFirst().toInt();
    std::vector<int> sizes;
    for (const QString &a : args)
        sizes.push_back(a.toInt());
    if (sizes.empty())
        sizes = {100000, 1000000};

    std::printf("the preview, %d rounds each, medians:\n", rounds);
    for (int lines : sizes) {
        for (bool plainBox : plain ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
            std::vector<double> stall, peakMb, fill;
            double textMb = 0;
            for (int r = 0; r < rounds; ++r) {
                QProcess one;
                QStringList childArgs{QStringLiteral("--one"), QString::number(lines)};
                if (plainBox)
                    childArgs << QStringLiteral("--plain-text-box");
                one.start(QCoreApplication::applicationFilePath(), childArgs);
                if (!one.waitForFinished(600000) || one.exitCode() != 0) {
                    std::fprintf(stderr, "a run failed\n");
                    return 1;
                }
                const QList<QByteArray> f = one.readAllStandardOutput().trimmed().split(' ');
                if (f.size() != 4)
                    return 1;
                stall.push_back(f[0].toDouble());
                peakMb.push_back(f[1].toDouble() / 1024);
                textMb = f[2].toDouble() / (1024 * 1024);
                fill.push_back(f[3].toDouble());
            }
            std::printf("  %7d lines, %s: longest stall %.1f ms (target <= 100), text shown "
                        "in %.1f ms; peak %.1f MB, screen text %.1f MB, peak - text %.1f MB "
                        "(target < 100)\n",
                        lines, plainBox ? "plain text box" : "Text1         ", median(stall),
                        median(fill), median(peakMb), textMb, median(peakMb) - textMb);
        }
    }
    std::printf("  whole Scan Now, screen form, fake host, 100000 lines: median %.1f ms\n",
                scanNowMs(100000));
    return 0;
}
