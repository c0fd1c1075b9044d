// The BOM window against the recording fake host: controls, hints, Scan Now in each form, refusals.
#include "bomform.h"
#include "testing/fakehost.h"
#include "testing/windowtesting.h"
#include "twips.h"

#include "textbox.h"
#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace bom;
using host::Handle;
using host::testing::FakeHost;

namespace {

// Drives a real BOMForm with mouse clicks and keys and compares its text box, pointer, message
// boxes and output files with what a command should leave. init() gives each data row a new fake
// host, box recorder and window; cleanup() removes the window and then empties the temporary
// folder, which is the current directory for the whole run. RecordingBoxes stands in for modal
// boxes and notes whether the hourglass was up, so a scan runs to its end inside one click. The
// text box returns its lines with LF, so asShown converts expected CR LF texts before they are
// compared.
const QString Crlf = QStringLiteral("\r\n");

// Style 0 is a plain OK box and 48 one with the warning icon; both numbers are tied to real boxes
// in realMessageBoxes.
struct Box
{
    QString text, title;
    int style;
    bool busy; // the hourglass was over the window while the box was up
    bool operator==(const Box &) const = default;
};

// Lets QCOMPARE print a Box when two differ. Qt Test finds it by the argument's type and frees the
// returned text itself.
char *toString(const Box &b)
{
    return QTest::toString(
        QStringLiteral("{%1, %2, %3, busy %4}").arg(b.text, b.title).arg(b.style).arg(b.busy));
}

// Records every box and the window's pointer at that moment; may run an action instead of a user.
class RecordingBoxes : public MessageBoxes
{
  public:
    void show(const QString &text, const QString &title, toolkit::MessageStyle style) override
    {
        // Both pointers must be the hourglass, since the text box has a pointer of its own and
        // would keep its I-beam if a command changed just the window's. Without a window set, busy
        // is false and the text box is not touched.
        const bool busy = window && window->cursor().shape() == Qt::WaitCursor &&
                          textBox->viewport()->cursor().shape() == Qt::WaitCursor;
        boxes.push_back({text, title, int(style), busy});
        if (onShow)
            onShow();
    }
    // Both pointers are set by init() once the window exists; window must not be set without
    // textBox, because show() reads the one after testing the other.
    QWidget *window = nullptr;
    TextBox *textBox = nullptr;
    QList<Box> boxes;
    std::function<void()> onShow;
};

QByteArray readFile(const QString &name)
{
    // A bare name is looked up in the current directory, which initTestCase() sets to the
    // temporary folder. A missing file gives a marker that cannot be mistaken for the empty file a
    // refused scan leaves.
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// What a text box shows for a text: its lines; each CR LF is a line break.
QString asShown(QString text)
{
    return text.replace(Crlf, QStringLiteral("\n"));
}

} // namespace

// One temporary folder serves all tests, while host, recorder and window are renewed for each row.
// The private helpers act through the controls, as a user would, so the tests also exercise the
// window's signal handling.
class TestBomForm : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void window();
    void captionsFit();
    void tabOrder();
    void accessKeys();
    void optionHints_data();
    void optionHints();
    void scanWithoutOption();
    void scanForms_data();
    void scanForms();
    void sameCallsInEveryForm();
    void refusals_data();
    void refusals();
    void refusedPreviewShowsEarlierOne_data();
    void refusedPreviewShowsEarlierOne();
    void checkBoxChangesNextScanOnly();
    void hintReplacesPreview();
    void failuresRestoreCursor_data();
    void failuresRestoreCursor();
    void noSecondCommandDuringScan();
    void about();
    void cancelAndCloseEndTheWindow();
    void realMessageBoxes_data();
    void realMessageBoxes();
    void previewInFixedPitch();

  private:
    template <typename T> T *control(const char *name) const
    {
        return toolkit::testing::findControl<T>(m_form.get(), name);
    }
    QString shown() const { return control<TextBox>("Text1")->toPlainText(); }
    void choose(int option)
    {
        QTest::mouseClick(control<QRadioButton>(optionName(option)), Qt::LeftButton);
    }
    void scanNow() { QTest::mouseClick(control<QPushButton>("ScanNow"), Qt::LeftButton); }
    // The index is not tested, so callers must pass 0, 1 or 2.
    static const char *optionName(int option)
    {
        static const char *names[] = {"Output_Option_0", "Output_Option_1", "Output_Option_2"};
        return names[option];
    }
    // True while either pointer is not back to normal, so a test for !busy() demands that both
    // were restored. The busy of a Box asks the opposite: both must be the hourglass.
    bool busy() const
    {
        return m_form->cursor().shape() == Qt::WaitCursor ||
               control<TextBox>("Text1")->viewport()->cursor().shape() != Qt::IBeamCursor;
    }
    // Drive (Drive.ASM): Motor-1, the sub-assembly Gear Train-1 with Pinion-1 and Wheel-1, Cover-1.
    Handle addDrive();

    QTemporaryDir m_dir;
    // The folder as QDir::currentPath() spells it, which may differ from m_dir.path() when links
    // are resolved; expected paths are built from this one.
    QString m_cwd;
    std::shared_ptr<FakeHost> m_host;
    // The window is given the address of this object, so init() assigns new contents to it and
    // does not replace it.
    RecordingBoxes m_boxes;
    // Declared last and so destroyed first, while the host and recorder it uses still exist.
    std::unique_ptr<BOMForm> m_form;
};

Handle TestBomForm::addDrive()
{
    // Children are made before their parents, which take their handles. The numbers in the journal
    // follow this order: motor 1, pinion 2, wheel 3, train 4, cover 5, root 6.
    Handle motor = m_host->addComponent(QStringLiteral("Drive/Motor-1"));
    Handle pinion = m_host->addComponent(QStringLiteral("Drive/Gear Train-1/Pinion-1"));
    Handle wheel = m_host->addComponent(QStringLiteral("Drive/Gear Train-1/Wheel-1"));
    Handle train = m_host->addComponent(QStringLiteral("Drive/Gear Train-1"), {pinion, wheel});
    Handle cover = m_host->addComponent(QStringLiteral("Drive/Cover-1"));
    Handle root = m_host->addComponent(QStringLiteral("Drive"), {motor, train, cover});
    Handle doc = m_host->addAssembly(QStringLiteral("Drive.ASM"), root);
    m_host->setActiveDocument(doc);
    return doc;
}

void TestBomForm::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The bills are written to the current directory, so the tests must run inside the temporary
    // folder.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    m_cwd = QDir::currentPath();
}

// Runs before each data row. The recorder is reset before the window is made, and gets the window
// and text box afterwards because they do not exist earlier.
void TestBomForm::init()
{
    m_host = std::make_shared<FakeHost>();
    m_boxes = RecordingBoxes();
    m_form = std::make_unique<BOMForm>(m_host, &m_boxes);
    m_boxes.window = m_form.get();
    m_boxes.textBox = control<TextBox>("Text1");
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

// Runs after each row, failed ones too, so a file left by one row is not found by the next. The
// window goes first, before its files are removed.
void TestBomForm::cleanup()
{
    m_form.reset();
    QDir dir(m_cwd);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        // failuresRestoreCursor makes a folder named bom.txt, which QFile::remove would not
        // delete.
        if (QFileInfo(dir.filePath(name)).isDir())
            QDir(dir.filePath(name)).removeRecursively();
        else
            QFile::remove(dir.filePath(name));
    }
}

// Geometry is given in twips, 1440 to the inch, and relative to the parent: the options' positions
// count from the corner of Frame1.
void TestBomForm::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twips");

    QTest::newRow("ScanNow") << "ScanNow"
                             << "client"
                             << "&Scan Now" << QRect(4440, 240, 1335, 375);
    QTest::newRow("Cancel") << "Cancel"
                            << "client"
                            << "Cancel" << QRect(4440, 840, 1335, 375);
    QTest::newRow("Frame1") << "Frame1"
                            << "client"
                            << "Output Options: " << QRect(240, 120, 2655, 1575);
    QTest::newRow("Output_Option-0") << "Output_Option_0"
                                     << "Frame1"
                                     << "Indented text file" << QRect(240, 345, 1560, 255);
    QTest::newRow("Output_Option-1") << "Output_Option_1"
                                     << "Frame1"
                                     << "CSV (text file)" << QRect(240, 690, 2295, 255);
    QTest::newRow("Output_Option-2") << "Output_Option_2"
                                     << "Frame1"
                                     << "Preview Screen" << QRect(240, 1065, 1575, 255);
    QTest::newRow("Text1") << "Text1"
                           << "client"
                           << "" << QRect(240, 1800, 5535, 4815);
    QTest::newRow("useFullComponentName")
        << "useFullComponentName"
        << "client"
        << "Use Full Component Name" << QRect(3600, 1320, 2295, 255);
}

void TestBomForm::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QString, caption);
    QFETCH(QRect, twips);

    auto *w = m_form->findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    // Pixels per twip, separately for each axis. At 96 dpi this is 1/15, so Output_Option_0 with
    // 240, 345, 1560, 255 lies at 16, 23 and measures 104 by 17.
    const double dx = m_form->logicalDpiX() / 1440.0, dy = m_form->logicalDpiY() / 1440.0;
    const QRect px(qRound(twips.x() * dx), qRound(twips.y() * dy), qRound(twips.width() * dx),
                   qRound(twips.height() * dy));
    QCOMPARE(w->geometry(), px);

    QString text;
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        text = b->text();
    else if (auto *g = qobject_cast<QGroupBox *>(w))
        text = g->title();
    else if (auto *t = qobject_cast<TextBox *>(w))
        text = t->toPlainText();
    QCOMPARE(text, caption);
}

void TestBomForm::window()
{
    // At the usual 96 dpi a pixel is 15 twips.
    if (m_form->logicalDpiX() == 96 && m_form->logicalDpiY() == 96) {
        // 4440, 240, 1335 and 375 twips divided by 15; the next line does the same with 6060 by
        // 6990.
        QCOMPARE(control<QPushButton>("ScanNow")->geometry(), QRect(296, 16, 89, 25));
        QCOMPARE(m_form->centralWidget()->size(), QSize(404, 466));
    }
    QCOMPARE(m_form->centralWidget()->size(), toolkit::twipsSize(m_form.get(), 6060, 6990));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("BOM Wizard"));
    QCOMPARE(m_form->objectName(), QStringLiteral("BOMForm"));
    QCOMPARE(m_form->palette().color(QPalette::Window), QColor(192, 192, 192));
    QCOMPARE(m_form->palette().color(QPalette::WindowText), QColor(Qt::black));

    const QList<QAction *> menu = m_form->menuBar()->actions();
    QCOMPARE(menu.size(), 1);
    QCOMPARE(menu[0]->objectName(), QStringLiteral("About"));
    QCOMPARE(menu[0]->text(), QStringLiteral("&About"));
    QVERIFY(!menu[0]->menu());

    auto *group = m_form->findChild<QButtonGroup *>(QStringLiteral("Output_Option"));
    QVERIFY(group);
    // An exclusive group with nothing checked is the one state in which Scan Now has no option to
    // go by; once one is chosen, a click can only move the choice.
    QVERIFY(group->exclusive());
    for (int i = 0; i < 3; ++i) {
        auto *option = control<QRadioButton>(optionName(i));
        // The group's id, the index property and the digit in the object name must all agree.
        QCOMPARE(group->id(option), i);
        QCOMPARE(option->property("index").toInt(), i);
        QVERIFY(!option->isChecked());
    }
    QVERIFY(!control<QCheckBox>("useFullComponentName")->isChecked());

    auto *text = control<TextBox>("Text1");
    QVERIFY(text->toPlainText().isEmpty());
    QVERIFY(!text->isReadOnly());
    QCOMPARE(text->lineWrapMode(), TextBox::WidgetWidth);
    QCOMPARE(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(text->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);
    QVERIFY(!busy()); // the pointers a scan restores are those the window starts with

    // Keyboard focus is defined only in the active window, so the test waits for that first.
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QCOMPARE(QApplication::focusWidget(), control<QPushButton>("ScanNow"));
}

void TestBomForm::captionsFit()
{
    // Each control's fixed size holds its caption in the window's face at the window's size: the
    // text fits the part of the control the style gives it, one line high.
    for (QAbstractButton *button : m_form->findChildren<QAbstractButton *>()) {
        QStyleOptionButton option;
        option.initFrom(button);
        // For a push button the whole rectangle is room as long as it is at least as wide as its
        // size hint; otherwise the room becomes empty and the check below fails.
        QRect room = button->rect();
        // Check boxes and radio buttons lose part of their width to the indicator; the style knows
        // how much is left for the text.
        if (qobject_cast<QCheckBox *>(button))
            room = button->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, button);
        else if (qobject_cast<QRadioButton *>(button))
            room = button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
        else if (button->sizeHint().width() > button->width())
            room = QRect(); // a push button's caption with its margins
        // The & marks the access key and takes no width of its own on the control.
        const QString caption = QString(button->text()).remove(u'&');
        const QFontMetrics metrics = button->fontMetrics();
        QVERIFY2(metrics.horizontalAdvance(caption) <= room.width() &&
                     metrics.height() <= room.height(),
                 qPrintable(QStringLiteral("\"%1\" needs %2x%3, has %4x%5")
                                .arg(caption)
                                .arg(metrics.horizontalAdvance(caption))
                                .arg(metrics.height())
                                .arg(room.width())
                                .arg(room.height())));
    }
    auto *frame = control<QGroupBox>("Frame1");
    QVERIFY(frame->fontMetrics().horizontalAdvance(frame->title()) < frame->width());
}

void TestBomForm::tabOrder()
{
    QStringList order;
    QWidget *start = control<QPushButton>("ScanNow");
    QWidget *w = start;
    // The focus chain is a ring that also holds widgets the Tab key skips, so those are filtered
    // out. The walk ends back at the start, or at 20 names should it not get there.
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(m_form.get()))
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != start && order.size() < 20);
    const QStringList expected = {
        "ScanNow",         "Cancel", "Output_Option_0",     "Output_Option_1",
        "Output_Option_2", "Text1",  "useFullComponentName"};
    QCOMPARE(order, expected);

    // The Tab key follows it; the option group is one stop, its buttons are reached by arrows.
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    auto press = [](Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget(), key);
        return QApplication::focusWidget()->objectName();
    };
    QStringList visited{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 4; ++i)
        visited << press(Qt::Key_Tab);
    // Five stops where the chain has seven: from Output_Option_0 the next Tab leaves the group for
    // Text1.
    QCOMPARE(visited, QStringList({"ScanNow", "Cancel", "Output_Option_0", "Text1",
                                   "useFullComponentName"}));
    QCOMPARE(press(Qt::Key_Tab), QStringLiteral("ScanNow"));
    QCOMPARE(press(Qt::Key_Tab), QStringLiteral("Cancel"));
    QCOMPARE(press(Qt::Key_Tab), QStringLiteral("Output_Option_0"));
    // Space chooses the option that has the focus; then the arrows move the choice.
    press(Qt::Key_Space);
    QVERIFY(control<QRadioButton>("Output_Option_0")->isChecked());
    QCOMPARE(press(Qt::Key_Down), QStringLiteral("Output_Option_1"));
    QCOMPARE(press(Qt::Key_Down), QStringLiteral("Output_Option_2"));
    QVERIFY(control<QRadioButton>("Output_Option_2")->isChecked());
    // Moving the choice with the arrows updates the hint as a click does.
    QCOMPARE(shown(), QStringLiteral("BOM results will display here"));
}

void TestBomForm::accessKeys()
{
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));

    // A button's access key clicks it after a short animation.
    QTest::keyClick(m_form->windowHandle(), Qt::Key_S, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.boxes.size(), 1, 2000);
    QCOMPARE(m_boxes.boxes, QList<Box>({{"Please choose an Output Option", "BOM", 0, true}}));

    QTest::keyClick(m_form->windowHandle(), Qt::Key_A, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.boxes.size(), 2, 2000);
    QCOMPARE(m_boxes.boxes[1].text, QStringLiteral("BOM - written by the Tralvex tools team"));
}

void TestBomForm::optionHints_data()
{
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("hint"); // with %1 for the current directory

    // The hints name the files as BeginOutput creates them: this file system tells case apart.
    QTest::newRow("indented") << 0 << "Suitable for reports\r\nWill write file to %1/bom.txt";
    QTest::newRow("csv") << 1 << "Suitable for use in Excel\r\nWill write file to %1/csv.txt";
    QTest::newRow("preview") << 2 << "BOM results will display here";
}

void TestBomForm::optionHints()
{
    QFETCH(int, option);
    QFETCH(QString, hint);
    // The preview hint has no %1, and arg() on such a text would print a warning.
    const QString expected = hint.contains(QLatin1String("%1")) ? hint.arg(m_cwd) : hint;

    choose(option);
    QVERIFY(control<QRadioButton>(optionName(option))->isChecked());
    QCOMPARE(shown(), asShown(expected));
    QCOMPARE(OptionHint(option, m_cwd), expected);
    // Another option replaces the whole hint; the same one again gives the same text.
    choose((option + 1) % 3);
    QVERIFY(!control<QRadioButton>(optionName(option))->isChecked());
    choose(option);
    QCOMPARE(shown(), asShown(expected));
    // Choosing an option neither shows a box nor calls the host; that waits for Scan Now.
    QVERIFY(m_boxes.boxes.isEmpty());
    QVERIFY(m_host->journal().isEmpty());
}

void TestBomForm::scanWithoutOption()
{
    addDrive();
    // Must survive, as ScanNow returns before its first setText when no option is chosen.
    control<TextBox>("Text1")->setPlainText(QStringLiteral("typed by the user"));
    scanNow();
    QCOMPARE(m_boxes.boxes, QList<Box>({{"Please choose an Output Option", "BOM", 0, true}}));
    QVERIFY(!busy());
    QCOMPARE(shown(), QStringLiteral("typed by the user"));
    QVERIFY(QDir(m_cwd).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QVERIFY(m_host->journal().isEmpty());
    QVERIFY(!m_form->state().scan.ScanDone);
    // Still empty because BeginOutput was not reached.
    QVERIFY(m_form->state().output.OutputTarget.isEmpty());
}

void TestBomForm::scanForms_data()
{
    QTest::addColumn<int>("option");
    QTest::addColumn<bool>("fullNames");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("preview");

    // The names are indented by 4 blanks plus 5 for each level: 4 before Drive, 9 before Motor-1,
    // 14 before Pinion-1. Pinion-1 and Wheel-1 stand below Gear Train-1 and ahead of Cover-1,
    // although the host is asked about them after Cover-1.
    const QByteArray indentedShort = "ASSEMBLY NAME: Drive\r\n"
                                     "\r\n"
                                     "Level\r\n"
                                     " 0    Drive\r\n"
                                     " 1         Motor-1\r\n"
                                     " 1         Gear Train-1\r\n"
                                     " 2              Pinion-1\r\n"
                                     " 2              Wheel-1\r\n"
                                     " 1         Cover-1\r\n";
    const QByteArray indentedFull = "ASSEMBLY NAME: Drive\r\n"
                                    "\r\n"
                                    "Level\r\n"
                                    " 0    Drive\r\n"
                                    " 1         Drive/Motor-1\r\n"
                                    " 1         Drive/Gear Train-1\r\n"
                                    " 2              Drive/Gear Train-1/Pinion-1\r\n"
                                    " 2              Drive/Gear Train-1/Wheel-1\r\n"
                                    " 1         Drive/Cover-1\r\n";
    // The CSV form has no header lines, and the level keeps its leading blank.
    const QByteArray csvShort = " 0,Drive\r\n"
                                " 1,Motor-1\r\n"
                                " 1,Gear Train-1\r\n"
                                " 2,Pinion-1\r\n"
                                " 2,Wheel-1\r\n"
                                " 1,Cover-1\r\n";
    const QByteArray csvFull = " 0,Drive\r\n"
                               " 1,Drive/Motor-1\r\n"
                               " 1,Drive/Gear Train-1\r\n"
                               " 2,Drive/Gear Train-1/Pinion-1\r\n"
                               " 2,Drive/Gear Train-1/Wheel-1\r\n"
                               " 1,Drive/Cover-1\r\n";

    QTest::newRow("indented") << 0 << false << "bom.txt" << indentedShort << "";
    QTest::newRow("indented-full-names") << 0 << true << "bom.txt" << indentedFull << "";
    QTest::newRow("csv") << 1 << false << "csv.txt" << csvShort << "";
    QTest::newRow("csv-full-names") << 1 << true << "csv.txt" << csvFull << "";
    // The preview holds the same text as the indented file, and the empty file name tells
    // scanForms to expect no file.
    QTest::newRow("preview") << 2 << false << "" << QByteArray()
                             << QString::fromLatin1(indentedShort);
    QTest::newRow("preview-full-names")
        << 2 << true << "" << QByteArray() << QString::fromLatin1(indentedFull);
}

void TestBomForm::scanForms()
{
    QFETCH(int, option);
    QFETCH(bool, fullNames);
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, preview);

    const Handle doc = addDrive();
    choose(option);
    if (fullNames)
        QTest::mouseClick(control<QCheckBox>("useFullComponentName"), Qt::LeftButton);
    // The "Outputting to" line must be in the box while the scan runs.
    QString duringScan;
    // This handler takes over the answer for the active document, so it must return doc itself.
    // The call comes after BeginOutput and setText, so shown() reads the box in the middle of the
    // scan.
    m_host->setHandler(m_host->application(), host::Member::ApplicationActiveDoc,
                       [&, doc](const host::Call &) -> host::HostResult<host::Value> {
                           duringScan = shown();
                           return host::Value{doc};
                       });
    scanNow();

    const QString target = file.isEmpty() ? QStringLiteral("Screen") : m_cwd + u'/' + file;
    QCOMPARE(duringScan, QStringLiteral("Outputting to ") + target);
    // Not busy, because ScanNow restores the pointer before it shows the completion box.
    QCOMPARE(m_boxes.boxes, QList<Box>({{target + " Output Complete", "BOM", 0, false}}));
    QVERIFY(!busy());
    QVERIFY(m_form->state().scan.ScanDone);
    if (file.isEmpty()) {
        QCOMPARE(m_form->state().output.ScreenText, preview);
        QCOMPARE(shown(), asShown(preview));
        // The box holds ScreenText itself, CR LF and all.
        QCOMPARE(control<TextBox>("Text1")->text().constData(),
                 m_form->state().output.ScreenText.constData());
        QVERIFY(QDir(m_cwd).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    } else {
        QCOMPARE(readFile(file), bytes);
        // Nothing replaces this line after a scan to a file; ScanNow puts new text in the box for
        // the preview alone.
        QCOMPARE(shown(), QStringLiteral("Outputting to ") + target);
        QCOMPARE(QDir(m_cwd).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList(file));
    }
}

// The output form must not influence what the host is asked. The expected list reads the tree
// level by level, 6 then 1, 4, 5 then 2, 3, while the bill itself lists 2 and 3 before 5.
void TestBomForm::sameCallsInEveryForm()
{
    addDrive();
    const QStringList expected = {
        "CreateObject(\"Tralvex.Application\")",
        "Application.ActiveDoc",
        "Document#1.GetTitle()",
        "Document#1.GetType()",
        "Document#1.GetActiveConfiguration()",
        "Configuration#1.GetRootComponent()",
        "Component#6.Name()",
        "Component#6.GetChildren()",
        // The root's children together, the gear train's after them.
        "Component#1.Name()",
        "Component#1.GetChildren()",
        "Component#4.Name()",
        "Component#4.GetChildren()",
        "Component#5.Name()",
        "Component#5.GetChildren()",
        "Component#2.Name()",
        "Component#2.GetChildren()",
        "Component#3.Name()",
        "Component#3.GetChildren()",
    };
    for (int option : {0, 1, 2}) {
        m_host->clearJournal();
        choose(option);
        scanNow();
        QCOMPARE(m_host->journal(), expected);
    }
    QCOMPARE(m_boxes.boxes.size(), 3);
}

void TestBomForm::refusals_data()
{
    QTest::addColumn<int>("option");
    QTest::addColumn<int>("docType"); // 0: no document
    QTest::addColumn<QString>("message");

    const QString noDoc = "No document loaded or program attaching to different Tralvex session!";
    const QString notAssembly = "This program only works with assemblies.";
    // Three forms times three refusals give nine rows; the type decides which of the two sentences
    // is expected.
    for (int option : {0, 1, 2}) {
        const QByteArray form = QByteArray("form-") + QByteArray::number(option);
        QTest::newRow(form + "-no-document") << option << 0 << noDoc;
        QTest::newRow(form + "-part") << option << int(host::DocPart) << notAssembly;
        QTest::newRow(form + "-drawing") << option << int(host::DocDrawing) << notAssembly;
    }
}

// A refused scan ends after BeginOutput, so a file form has already emptied its file while the
// preview form has created none.
void TestBomForm::refusals()
{
    QFETCH(int, option);
    QFETCH(int, docType);
    QFETCH(QString, message);

    // An earlier file of the same name is emptied by the refused scan.
    const QString file = option == 0 ? "bom.txt" : option == 1 ? "csv.txt" : "";
    if (!file.isEmpty()) {
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier bill\r\n");
    }
    if (docType != 0)
        m_host->setActiveDocument(m_host->addDocument(QStringLiteral("Block.PRT"), docType));

    choose(option);
    scanNow();
    // Busy is true: RunBom shows this box itself, before ScanNow restores the pointer.
    QCOMPARE(m_boxes.boxes, QList<Box>({{message, "BOM", 48, true}}));
    QVERIFY(!busy());
    QVERIFY(!m_form->state().scan.ScanDone);
    if (file.isEmpty()) {
        QCOMPARE(shown(), QString()); // no scan passed the assembly test yet
    } else {
        QCOMPARE(readFile(file), QByteArray());
        QCOMPARE(shown(), "Outputting to " + m_cwd + u'/' + file);
    }
    // GetTitle is read before the type is tested.
    QCOMPARE(m_host->journal().contains("Document#1.GetTitle()"), docType != 0);
    // The refusal comes before the configuration is asked for.
    QVERIFY(!m_host->journal().contains("Document#1.GetActiveConfiguration()"));
}

// The flag says whether the earlier scan filled ScreenText; a scan to a file leaves it empty, so
// the refused preview then shows an empty box.
void TestBomForm::refusedPreviewShowsEarlierOne_data()
{
    QTest::addColumn<int>("earlierOption");
    QTest::addColumn<bool>("earlierPreview");

    QTest::newRow("after-a-preview") << 2 << true;
    QTest::newRow("after-an-indented-file") << 0 << false;
    QTest::newRow("after-a-csv-file") << 1 << false;
}

void TestBomForm::refusedPreviewShowsEarlierOne()
{
    QFETCH(int, earlierOption);
    QFETCH(bool, earlierPreview);

    const Handle assembly = addDrive();
    choose(earlierOption);
    scanNow();
    // Copied now, because the later scans must be shown to leave this text as it is.
    const QString earlier = earlierPreview ? m_form->state().output.ScreenText : QString();
    if (earlierPreview)
        QVERIFY(earlier.startsWith("ASSEMBLY NAME: Drive\r\n"));

    const Handle part = m_host->addDocument(QStringLiteral("Block.PRT"), host::DocPart);
    m_host->setActiveDocument(part);
    // Puts the hint into the box, so the text found after the refusal must have been written there
    // by ScanNow.
    choose(2);
    QCOMPARE(shown(), QStringLiteral("BOM results will display here"));
    scanNow();
    QCOMPARE(m_boxes.boxes.last(),
             Box({"This program only works with assemblies.", "BOM", 48, true}));
    QCOMPARE(shown(), asShown(earlier));

    // And the preview is still there after another refusal: nothing empties it but a scan.
    m_host->setActiveDocument(Handle());
    scanNow();
    QCOMPARE(m_boxes.boxes.last().style, 48);
    QCOMPARE(shown(), asShown(earlier));
    Q_UNUSED(assembly);
}

void TestBomForm::checkBoxChangesNextScanOnly()
{
    addDrive();
    auto *check = control<QCheckBox>("useFullComponentName");
    choose(2);
    scanNow();
    const QString shortNames = shown();
    QVERIFY(shortNames.contains("\n 2              Pinion-1\n"));

    QTest::mouseClick(check, Qt::LeftButton);
    QVERIFY(check->isChecked());
    QCOMPARE(shown(), shortNames); // ticking touches nothing shown
    scanNow();
    QVERIFY(shown().contains("\n 2              Drive/Gear Train-1/Pinion-1\n"));

    // With the box unticked again the result equals the first one, so the setting is read afresh
    // by each scan.
    QTest::mouseClick(check, Qt::LeftButton);
    scanNow();
    QCOMPARE(shown(), shortNames);
}

void TestBomForm::hintReplacesPreview()
{
    addDrive();
    choose(2);
    scanNow();
    QVERIFY(shown().startsWith("ASSEMBLY NAME: "));
    choose(0);
    QCOMPARE(shown(), "Suitable for reports\nWill write file to " + m_cwd + "/bom.txt");
    // The module state keeps the preview; only the box shows the hint.
    QVERIFY(m_form->state().output.ScreenText.startsWith("ASSEMBLY NAME: "));
}

// Each row fails at a different stage: connecting, a call after the connection, and creating the
// file before the host is reached. The option for the last must be 0, as the folder in the way is
// called bom.txt.
void TestBomForm::failuresRestoreCursor_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("option");

    QTest::newRow("host-unreachable") << "unreachable" << 2;
    QTest::newRow("host-call-fails") << "call" << 1;
    QTest::newRow("file-cannot-be-created") << "file" << 0;
}

void TestBomForm::failuresRestoreCursor()
{
    QFETCH(QString, fault);
    QFETCH(int, option);

    const Handle doc = addDrive();
    if (fault == "unreachable")
        m_host->setUnreachable(true);
    else if (fault == "call")
        m_host->setFailure(doc, host::Member::DocumentGetType, host::HostErrorCode::HostGone);
    else
        QVERIFY(QDir(m_cwd).mkdir("bom.txt")); // a folder where the file should go

    choose(option);
    scanNow();
    // One box on each path: the failure's own, with no completion box behind it.
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].title, QStringLiteral("BOM"));
    QCOMPARE(m_boxes.boxes[0].style, 48);
    // The box was up while the hourglass was still showing; the pointer comes back once it is
    // closed.
    QVERIFY(m_boxes.boxes[0].busy);
    QVERIFY(!m_boxes.boxes[0].text.endsWith(" Output Complete"));
    QVERIFY(!busy());
    QVERIFY(!m_form->state().scan.ScanDone);
    QCOMPARE(m_form->windowTitle(), QStringLiteral("BOM Wizard"));
}

// Other commands are tried from inside a host call, while ScanNow is still on the stack. All must
// be ignored, and the scan must end as if nothing had happened.
void TestBomForm::noSecondCommandDuringScan()
{
    // An assembly large enough for progress to be reported during the walk.
    host::HandleList parts;
    for (int i = 0; i < 3000; ++i)
        parts << m_host->addComponent(QStringLiteral("Bolt-%1").arg(i));
    Handle root = m_host->addComponent(QStringLiteral("Frame"), parts);
    m_host->setActiveDocument(m_host->addAssembly(QStringLiteral("Frame.ASM"), root));

    bool tried = false, scanningSeen = false;
    QString titleDuringScan;
    // Halfway through: time enough has passed for progress, and every other command is tried.
    m_host->setHandler(parts[1500], host::Member::ComponentName,
                       [&](const host::Call &) -> host::HostResult<host::Value> {
                           // The sleep lets time pass for progress; the 1,099 components between
                           // this one and number 2600 leave room for the title to change.
                           QThread::msleep(150);
                           return host::Value{QStringLiteral("Bolt-1500")};
                       });
    m_host->setHandler(parts[2600], host::Member::ComponentName,
                       [&](const host::Call &) -> host::HostResult<host::Value> {
                           // Shows at the end that this handler ran; without it the checks below
                           // could pass with nothing tried.
                           tried = true;
                           titleDuringScan = m_form->windowTitle();
                           scanningSeen = m_form->scanning();
                           scanNow();
                           QTest::mouseClick(control<QPushButton>("Cancel"), Qt::LeftButton);
                           m_form->findChild<QAction *>(QStringLiteral("About"))->trigger();
                           choose(0);
                           // Must be refused: closing here would take the window away under the
                           // running scan.
                           m_form->close();
                           return host::Value{QStringLiteral("Bolt-2600")};
                       });
    choose(2);
    scanNow();

    QVERIFY(tried);
    QVERIFY(scanningSeen);
    QVERIFY(titleDuringScan.startsWith("BOM Wizard - "));
    QVERIFY(titleDuringScan.endsWith(" components"));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("BOM Wizard"));
    QVERIFY(m_form->isVisible());
    QVERIFY(!m_form->scanning());
    // A second scan would have connected again.
    QCOMPARE(m_host->journal().count("CreateObject(\"Tralvex.Application\")"), 1);
    // One completion box and nothing else: neither About nor the second Scan Now showed one.
    QCOMPARE(m_boxes.boxes, QList<Box>({{"Screen Output Complete", "BOM", 0, false}}));
    // Three header lines (assembly name, blank, Level) and one line for each of 3000 bolts and the
    // root.
    QCOMPARE(m_form->state().output.ScreenText.count(Crlf), 3 + 3001);
    // The box shows the preview, so choose(0) left no hint behind.
    QCOMPARE(shown(), asShown(m_form->state().output.ScreenText));
}

void TestBomForm::about()
{
    m_form->findChild<QAction *>(QStringLiteral("About"))->trigger();
    QCOMPARE(m_boxes.boxes,
             QList<Box>({{"BOM - written by the Tralvex tools team", "BOM", 0, false}}));
    QVERIFY(m_host->journal().isEmpty());
}

void TestBomForm::cancelAndCloseEndTheWindow()
{
    // Cancel hides the window without destroying it, so it can be shown again to try close().
    QTest::mouseClick(control<QPushButton>("Cancel"), Qt::LeftButton);
    QVERIFY(!m_form->isVisible());
    QVERIFY(m_boxes.boxes.isEmpty());

    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(m_form->close());
    QVERIFY(!m_form->isVisible());
    QVERIFY(m_host->journal().isEmpty());
}

void TestBomForm::realMessageBoxes_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("details");

    QTest::newRow("ok") << 0 << int(QMessageBox::NoIcon) << QString();
    QTest::newRow("ok-exclamation") << 48 << int(QMessageBox::Warning) << QString();
    QTest::newRow("with-details") << 48 << int(QMessageBox::Warning)
                                  << QStringLiteral("Call: Component#4.GetChildren\nNoReply");
}

// Checks the real QMessageBox that RecordingBoxes replaces elsewhere. showDetailed() blocks until
// the box is closed, so the answerer has to be in place before the call.
void TestBomForm::realMessageBoxes()
{
    QFETCH(int, style);
    QFETCH(int, icon);
    QFETCH(QString, details);

    struct Seen
    {
        QString title, text;
        // -1 is no icon value, so a box that was never read fails even the row that expects
        // NoIcon, which is 0.
        int icon = -1;
        int buttons = 0;
        bool modal = false;
        QString details;
        QFont font;
        QColor background;
    } seen;
    // Reads the box once it is up and presses its OK button; gives up after two seconds.
    toolkit::testing::ModalBoxAnswerer answerer(
        [&](QMessageBox *box) {
            // The buttons are counted without the details' own "Show Details..." button.
            int buttons = 0;
            for (QAbstractButton *b : box->buttons())
                buttons += box->buttonRole(b) != QMessageBox::ActionRole;
            // Copied out here because the checks run after the box has closed.
            seen = {box->windowTitle(), box->text(),
                    int(box->icon()),   buttons,
                    box->isModal(),     box->detailedText(),
                    box->font(),        box->palette().color(QPalette::Window)};
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        },
        10, 200);
    toolkit::QtMessageBoxes boxes(m_form.get());
    boxes.showDetailed(QStringLiteral("Screen Output Complete"), QStringLiteral("BOM"),
                       toolkit::MessageStyle(style), details);

    QCOMPARE(seen.title, QStringLiteral("BOM"));
    QCOMPARE(seen.text, QStringLiteral("Screen Output Complete"));
    QCOMPARE(seen.icon, icon);
    QCOMPARE(seen.buttons, 1);
    QVERIFY(seen.modal);
    QCOMPARE(seen.details, details);
    // The box looks like the window it belongs to.
    QCOMPARE(seen.font, m_form->font());
    QCOMPARE(seen.background, QColor(192, 192, 192));
}

void TestBomForm::previewInFixedPitch()
{
    auto *text = control<TextBox>("Text1");
    // QFontInfo tells the face really in use, while QFont tells what was asked for; a missing
    // fixed-pitch face would pass unseen through the latter.
    const QFontInfo shownFont(text->font());
    QVERIFY2(shownFont.fixedPitch(), qPrintable(shownFont.family()));
    QCOMPARE(text->font().pointSizeF(), m_form->font().pointSizeF());
    // The levels of a preview line up: blanks and letters are equally wide.
    const QFontMetrics metrics(text->font());
    // Both texts are 16 characters long, one mostly blanks and the other with wide letters, so
    // equal widths mean that columns line up.
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral(" 1         Key-1")),
             metrics.horizontalAdvance(QStringLiteral(" 0    GearboxWMW")));

    addDrive();
    choose(2);
    scanNow();
    QCOMPARE(shown(), asShown(m_form->state().output.ScreenText));
}

QTEST_MAIN(TestBomForm)
#include "tst_bomform.moc"
