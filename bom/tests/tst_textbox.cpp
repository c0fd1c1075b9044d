// The BOM window's text box: lines as a plain text box has them, edits, keys, selection and
// copy, scrolling, painting only the lines on the screen, and what a screen reader reads of it.
#include "textbox.h"
#include "textboxaccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

using bom::TextBox;

namespace {

// This break takes two positions in the box's text() and one in toPlainText(), where it is a
// single LF. Cursor positions in these tests count in text(), while the screen reader's offsets
// count in the plain text: before "cd" in "ab\r\ncd" the cursor is at 4 and the offset is 3.
const QString Crlf = QStringLiteral("\r\n");

// A preview of n component lines, as the scan writes it.
QString preview(int n)
{
    // Three lines come before the components, the second of them blank, so Part-i is line i + 3
    // counting from 0. Every line ends in a CR LF, which leaves an empty last line: the line count
    // is n + 4.
    QString text = QStringLiteral("ASSEMBLY NAME: Drive\r\n\r\nLevel\r\n");
    for (int i = 0; i < n; ++i)
        text += QStringLiteral(" 1         Part-%1\r\n").arg(i);
    return text;
}

QFont fixedFont()
{
    // mouseSelection() finds a column by multiplying the width of one M, so every character has to
    // be equally wide. The hint and the pitch flag keep asking for that if the system's font has
    // to be substituted.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    return f;
}

// Every line of a box, so that two boxes' indexes can be compared.
QStringList linesOf(const TextBox &box)
{
    QStringList lines;
    for (int i = 0; i < box.lineCount(); ++i)
        lines << box.lineText(i);
    return lines;
}

// The keystrokes that the data tables of edits() and screenReaderHearsChanges() are written in.
// They are plain values, so a row can hold a whole sequence as a QList<Step> and press() replays
// it.
enum class Step { Type, Enter, Backspace, Delete, Left, Right, Undo, Redo, SelectLeft };

// Sends one step to the box as real key events, so the tests go through the box's own key handling
// and not its setters. Type looks at the text first: it gives x while the text has none and y
// afterwards, so two Type steps in "ab" at 1 make "axyb". A row whose text already holds an x
// would get y at once.
void press(TextBox *box, Step step)
{
    switch (step) {
    case Step::Type:
        // Two characters a keystroke each; the second joins the first for undo.
        QTest::keyClick(box, box->text().contains(u'x') ? 'y' : 'x');
        break;
    case Step::Enter:
        QTest::keyClick(box, Qt::Key_Return);
        break;
    case Step::Backspace:
        QTest::keyClick(box, Qt::Key_Backspace);
        break;
    case Step::Delete:
        QTest::keyClick(box, Qt::Key_Delete);
        break;
    case Step::Left:
        QTest::keyClick(box, Qt::Key_Left);
        break;
    case Step::Right:
        QTest::keyClick(box, Qt::Key_Right);
        break;
    case Step::SelectLeft:
        QTest::keyClick(box, Qt::Key_Left, Qt::ShiftModifier);
        break;
    case Step::Undo:
        // Undo and Redo go by the platform's own key binding, as a user would press them, so no
        // key combination is written down here.
        QTest::keySequence(box, QKeySequence::Undo);
        break;
    case Step::Redo:
        QTest::keySequence(box, QKeySequence::Redo);
        break;
    }
}

// The text with each line break a LF, as a screen reader counts it.
QString plain(QString text)
{
    // The CR LF pairs have to go first. Were lone CRs replaced before them, "a\r\n" would end in
    // two LFs and every later offset would be one too high. In "\r\r\n" the pair is taken first
    // and the CR left over becomes the second LF, which makes two breaks.
    return text.replace(Crlf, QStringLiteral("\n"))
        .replace(u'\r', u'\n')
        .replace(QChar(0x2029), u'\n');
}

// One item near an offset as "text@start-end".
using Near = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int *,
                                                   int *) const;
// Calls one of the three item methods through a member pointer. The call is still virtual, so the
// same pointer runs the box's own version on one object and Qt's rules on a bom::PlainText, and
// the two strings can be compared directly.
QString itemNear(const QAccessibleTextInterface &text, Near near, int offset,
                 QAccessible::TextBoundaryType type)
{
    // Neither value is an offset or the -1 that Qt gives for no item, so a method that leaves its
    // outputs unwritten shows up as -2 in the compared string.
    int start = -2, end = -2;
    const QString item = (text.*near)(offset, type, &start, &end);
    return QStringLiteral("%1@%2-%3").arg(item).arg(start).arg(end);
}

// The interface belongs to QAccessible's cache, so callers must not delete it. The result is null
// if the object has no interface or its interface has no text.
QAccessibleTextInterface *textOf(QObject *box)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(box);
    return iface ? iface->textInterface() : nullptr;
}

// What a screen reader is told of the text, cursor and selection, one line each.
QStringList announced;

// Turns each event into one short line in announced, in the order the events arrive, so a test can
// compare both what was said and in which order with a list of strings.
void recordAnnouncement(QAccessibleEvent *event)
{
    // Only text boxes are recorded; an event for another object would otherwise stand among the
    // expected lines.
    if (!qobject_cast<TextBox *>(event->object()))
        return;
    // A line feed is written as backslash and n, so a notice stays on one line and a removed break
    // reads as remove 2 "\n".
    auto quoted = [](QString s) { return u'"' + s.replace(u'\n', QStringLiteral("\\n")) + u'"'; };
    switch (event->type()) {
    case QAccessible::StateChanged: {
        // changedStates() marks the flags that flipped, not their new values. Going read-only
        // therefore gives "state readOnly editable", since one flag came on and the other went
        // off.
        const QAccessible::State changed =
            static_cast<QAccessibleStateChangeEvent *>(event)->changedStates();
        announced << QStringLiteral("state%1%2")
                         .arg(changed.readOnly ? " readOnly" : "",
                              changed.editable ? " editable" : "");
        break;
    }
    case QAccessible::TextCaretMoved:
        announced << QStringLiteral("cursor %1")
                         .arg(static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition());
        break;
    case QAccessible::TextSelectionChanged: {
        auto *e = static_cast<QAccessibleTextSelectionEvent *>(event);
        announced << QStringLiteral("selection %1-%2 cursor %3")
                         .arg(e->selectionStart())
                         .arg(e->selectionEnd())
                         .arg(e->cursorPosition());
        break;
    }
    case QAccessible::TextInserted: {
        auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        announced << QStringLiteral("insert %1 %2")
                         .arg(e->changePosition())
                         .arg(quoted(e->textInserted()));
        break;
    }
    case QAccessible::TextRemoved: {
        auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        announced << QStringLiteral("remove %1 %2")
                         .arg(e->changePosition())
                         .arg(quoted(e->textRemoved()));
        break;
    }
    case QAccessible::TextUpdated: {
        auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
        // The two texts are filled in by a single arg() call, so a percent sign in the removed
        // text is not taken for the place of the inserted one.
        announced << QStringLiteral("update %1 %2 %3")
                         .arg(e->changePosition())
                         .arg(quoted(e->textRemoved()), quoted(e->textInserted()));
        break;
    }
    // Other kinds, such as focus events, are dropped and do not disturb the expected lists.
    default:
        break;
    }
}

// A screen reader listening for as long as it lives. QAccessible::setActive() does not make
// the offscreen platform active, and QAccessible drops notices while it is not: the boxes'
// own listener hears them.
class Listening
{
  public:
    // The list is emptied before the listener is set, so recording starts from nothing. Tests
    // create a Listening only after the text and cursor are in place, because setting those is
    // announced as well.
    Listening()
    {
        announced.clear();
        bom::TextBoxAccessible::setListener(recordAnnouncement);
    }
    // The listener is removed before the list is cleared, so nothing is recorded after the scope
    // ends and the next test finds an empty list.
    ~Listening()
    {
        bom::TextBoxAccessible::setListener(nullptr);
        announced.clear();
    }
    // The listener and the list are shared by the whole program. A copy going out of scope would
    // remove the listener while the first object still counts on it, so copying is ruled out.
    Listening(const Listening &) = delete;
    Listening &operator=(const Listening &) = delete;
};

// Line breaks of every kind, blank lines and a wordless one between words.
const QString Fixture =
    QStringLiteral("Level\r\n 1  Gear\nTrain-1\r\rNut\u2029\r\nBolt M6  \r\n--\n\n  end");

} // namespace

// The data tables have columns of these two types, and QTest stores a column's values through Qt's
// meta-type system. The macro has to stand outside any namespace, hence after the unnamed one is
// closed.
Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(QAccessible::TextBoundaryType)

class TestTextBox : public QObject
{
    Q_OBJECT

  private slots:
    // QTest calls init() and cleanup() around every data row, so no row sees the text, cursor or
    // undo steps of another. A slot ending in _data runs before them, when m_box is still null, so
    // the tables must not use the box.
    void init();
    void cleanup();

    void linesAsAPlainTextBox_data();
    void linesAsAPlainTextBox();
    void keepsTheTextItIsGiven();
    void paintsAsAPlainTextBox_data();
    void paintsAsAPlainTextBox();
    void edits_data();
    void edits();
    void readOnly();
    void inputMethod();
    void keys_data();
    void keys();
    void selectionAndCopy();
    void mouseSelection();
    void scrollsToTheEnd();
    void paintsOnlyVisibleLines();
    void screenReaderText_data();
    void screenReaderText();
    void screenReaderItems_data();
    void screenReaderItems();
    // Runs over the same texts as screenReaderText(), so a text added there is checked for cursor
    // and selection too.
    void screenReaderCursorAndSelection_data() { screenReaderText_data(); }
    void screenReaderCursorAndSelection();
    void screenReaderStateAndEditing();
    void screenReaderHearsChanges_data();
    void screenReaderHearsChanges();
    void screenReaderHearsTextReplaced();
    void screenReaderOnALargeText();

  private:
    void showBox(const QString &text);
    // Made afresh in init() and destroyed in cleanup(); it is valid only inside a running test.
    std::unique_ptr<TextBox> m_box;
};

void TestTextBox::init()
{
    m_box = std::make_unique<TextBox>();
    m_box->setFont(fixedFont());
    // With the vertical bar always there and the horizontal one never, the viewport's size does
    // not depend on the text. The number of rows and the places where lines wrap then follow from
    // the fixed size and the font alone.
    m_box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_box->resize(369, 321);
}

void TestTextBox::cleanup()
{
    m_box.reset();
}

// Puts the text in a box that is on the screen and has the keyboard focus. Tests that press keys,
// use the mouse or ask where a character is on the screen start here; those that only read lines
// or offsets can leave the box hidden.
void TestTextBox::showBox(const QString &text)
{
    m_box->setPlainText(text);
    m_box->show();
    // Showing a window takes effect only once the event loop has run, so the exposure is waited
    // for before anything relies on the layout.
    QVERIFY(QTest::qWaitForWindowExposed(m_box.get()));
    m_box->activateWindow();
    m_box->setFocus();
    // A widget has the focus only while its window is active. screenReaderStateAndEditing() reads
    // the focused state right after this, so the activation is waited for as well.
    QVERIFY(QTest::qWaitForWindowActive(m_box.get()));
}

// Each text is one where a line count easily goes wrong by one: "a\r\r\nb" is a lone CR and then a
// pair, which makes three lines. In the last row CRs sit at indexes 7, 15 and 39, each the last of
// a group of eight; those at 7 and 39 have their LF in the next group.
void TestTextBox::linesAsAPlainTextBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("one-line") << QStringLiteral("Level");
    QTest::newRow("crlf-at-end") << QStringLiteral("Level\r\n");
    QTest::newRow("empty-line-between") << QStringLiteral("a\r\n\r\nb");
    QTest::newRow("lf-cr-and-crlf") << QStringLiteral("a\nb\rc\r\nd");
    QTest::newRow("cr-then-crlf") << QStringLiteral("a\r\r\nb");
    QTest::newRow("lf-then-cr") << QStringLiteral("a\n\rb");
    QTest::newRow("paragraph-separator") << QStringLiteral("a\u2029b");
    // A CR LF, an LF and a CR: three breaks, so four empty lines.
    QTest::newRow("only-breaks") << QStringLiteral("\r\n\n\r");
    QTest::newRow("preview") << preview(5);
    // Breaks on either side of where eight characters end, a CR LF split across them.
    QTest::newRow("breaks-around-eight-character-blocks")
        << QStringLiteral("abcdefg\r\nhijklm\rop\nqrstuvwxyz01234\r\n\u2029x\r\r\n\n");
}

void TestTextBox::linesAsAPlainTextBox()
{
    QFETCH(QString, text);
    QPlainTextEdit plain;
    plain.setPlainText(text);
    m_box->setPlainText(text);
    // The expected values come from a QPlainTextEdit given the same text, not from numbers written
    // here. For the empty text both count one line, and splitting an empty string also gives one
    // empty entry.
    QCOMPARE(m_box->lineCount(), plain.blockCount());
    QCOMPARE(m_box->toPlainText(), plain.toPlainText());
    QCOMPARE(linesOf(*m_box), plain.toPlainText().split(u'\n'));
}

void TestTextBox::keepsTheTextItIsGiven()
{
    const QString text = preview(1000);
    m_box->setPlainText(text);
    QCOMPARE(m_box->text(), text);
    // The very text, not a copy of it.
    QCOMPARE(m_box->text().constData(), text.constData());
    // Three lines of heading, a thousand components and the empty line after the last break.
    QCOMPARE(m_box->lineCount(), 3 + 1000 + 1);
}

void TestTextBox::paintsAsAPlainTextBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("scrolledTo");
    const QString wrapped =
        QStringLiteral("ASSEMBLY NAME: Drive\r\n\r\nLevel\r\n 0    Drive\r\n"
                       " 1         Drive/Motor-1/with a name that is longer than the box "
                       "is wide, so that it wraps\r\n");
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("short-preview") << preview(4) << 0;
    QTest::newRow("wrapped-line") << wrapped + preview(3) << 0;
    QTest::newRow("scrolled") << preview(200) << 50;
}

void TestTextBox::paintsAsAPlainTextBox()
{
    QFETCH(QString, text);
    QFETCH(int, scrolledTo);
    // The same face, margins, rows and wrapping as the plain text box it stands for.
    QPlainTextEdit plain;
    plain.setFont(m_box->font());
    plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    plain.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wrapping and the number of rows depend on the size, so the reference takes it from the box
    // and not from numbers repeated here.
    plain.resize(m_box->size());
    plain.setPlainText(text);
    // Neither shows a cursor.
    plain.setFocusPolicy(Qt::NoFocus);
    m_box->setFocusPolicy(Qt::NoFocus);
    m_box->setPlainText(text);
    plain.show();
    m_box->show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QVERIFY(QTest::qWaitForWindowExposed(m_box.get()));
    // Scrolled only after both are on the screen: a scroll bar cuts a value down to its range, and
    // the range follows from the laid-out size.
    plain.verticalScrollBar()->setValue(scrolledTo);
    m_box->verticalScrollBar()->setValue(scrolledTo);
    // Checked before the pictures, so a difference in frame or scroll bar is reported as one of
    // size and not as differing pixels.
    QCOMPARE(m_box->viewport()->size(), plain.viewport()->size());
    // Both pictures are brought to one format, because QImage counts images of different formats
    // as unequal whatever they show.
    const QImage expected =
        plain.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shown = m_box->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown, expected);
}

// The cursor column counts in the text as given, where a CR LF takes two positions. In "ab\r\ncd"
// position 2 is before the break and 4 is before the c.
void TestTextBox::edits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("cursor");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QString>("result");

    using S = Step;
    QTest::newRow("typing") << QStringLiteral("ab\r\ncd") << qsizetype(1)
                            << QList<S>{S::Type, S::Type} << QStringLiteral("axyb\r\ncd");
    // Enter puts in a lone LF, also in a text whose other breaks are CR LF, and those stay as they
    // were.
    QTest::newRow("enter-splits-a-line") << QStringLiteral("ab\r\ncd") << qsizetype(1)
                                         << QList<S>{S::Enter} << QStringLiteral("a\nb\r\ncd");
    // The LF typed after a lone CR makes one line break of the two.
    QTest::newRow("lf-after-a-cr-joins-it")
        << QStringLiteral("a\rb") << qsizetype(2) << QList<S>{S::Enter} << QStringLiteral("a\r\nb");
    // From 4 one Backspace takes both the CR at 2 and the LF at 3. Taking only the LF would leave
    // a lone CR, and with it still a break.
    QTest::newRow("backspace-takes-a-whole-crlf")
        << QStringLiteral("ab\r\ncd") << qsizetype(4) << QList<S>{S::Backspace}
        << QStringLiteral("abcd");
    QTest::newRow("delete-takes-a-whole-crlf") << QStringLiteral("ab\r\ncd") << qsizetype(2)
                                               << QList<S>{S::Delete} << QStringLiteral("abcd");
    QTest::newRow("right-steps-over-a-crlf")
        << QStringLiteral("ab\r\ncd") << qsizetype(2) << QList<S>{S::Right, S::Type}
        << QStringLiteral("ab\r\nxcd");
    // The four steps go from 9 to 8, over the CR LF to 6, then to 5 and 4. Positions 4 to 9 hold
    // "cd\r\ne", and the typed x takes their place in front of the f.
    QTest::newRow("selection-across-lines-replaced")
        << QStringLiteral("ab\r\ncd\r\nef") << qsizetype(9)
        << QList<S>{S::SelectLeft, S::SelectLeft, S::SelectLeft, S::SelectLeft, S::Type}
        << QStringLiteral("ab\r\nxf");
    // A single undo takes back both characters: keystrokes typed one after the other are one undo
    // step.
    QTest::newRow("undo-takes-back-the-typing-as-one")
        << QStringLiteral("ab\r\ncd") << qsizetype(1) << QList<S>{S::Type, S::Type, S::Undo}
        << QStringLiteral("ab\r\ncd");
    QTest::newRow("undo-then-redo")
        << QStringLiteral("ab\r\ncd") << qsizetype(4) << QList<S>{S::Backspace, S::Undo, S::Redo}
        << QStringLiteral("abcd");
}

void TestTextBox::edits()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, cursor);
    QFETCH(QList<Step>, steps);
    QFETCH(QString, result);

    showBox(text);
    // Set after showBox(), because giving the box a new text moves the cursor to 0.
    m_box->setCursorPosition(cursor);
    for (Step step : steps)
        press(m_box.get(), step);
    QCOMPARE(m_box->text(), result);
    // The index kept up with the edits: the same lines as a box given the result afresh.
    TextBox fresh;
    fresh.setPlainText(result);
    QCOMPARE(linesOf(*m_box), linesOf(fresh));
}

// Typing, Enter and Delete stand for the three ways a key could change the text: putting
// characters in, breaking a line and taking characters out. None may leave a trace.
void TestTextBox::readOnly()
{
    showBox(preview(2));
    m_box->setReadOnly(true);
    QTest::keyClicks(m_box.get(), "typed");
    QTest::keyClick(m_box.get(), Qt::Key_Return);
    QTest::keyClick(m_box.get(), Qt::Key_Delete);
    QCOMPARE(m_box->text(), preview(2));
    // Selecting and copying still work.
    QTest::keySequence(m_box.get(), QKeySequence::SelectAll);
    QTest::keySequence(m_box.get(), QKeySequence::Copy);
    // The clipboard gets the text with LF breaks, so it is compared with toPlainText() and not
    // with text(), which has CR LF.
    QCOMPARE(QApplication::clipboard()->text(), m_box->toPlainText());
}

void TestTextBox::inputMethod()
{
    // Characters composed by an input method arrive committed, not as keys.
    showBox(QStringLiteral("Gear\r\nTrain"));
    m_box->setCursorPosition(8);
    QInputMethodEvent commit;
    // One character, committed at 8 between the r and the a of "Train". It moves the cursor to 9,
    // and the second line starts at 6, which gives the cursor position 3 asked for below.
    commit.setCommitString(QStringLiteral("\u00e4"));
    QApplication::sendEvent(m_box.get(), &commit);
    QCOMPARE(m_box->text(), QStringLiteral("Gear\r\nTr\u00e4ain"));
    // The input method is told about the cursor's line only, without its break, and its cursor
    // position counts from the start of that line.
    QCOMPARE(m_box->inputMethodQuery(Qt::ImSurroundingText).toString(),
             QStringLiteral("Tr\u00e4ain"));
    QCOMPARE(m_box->inputMethodQuery(Qt::ImCursorPosition).toInt(), 3);
    QVERIFY(m_box->inputMethodQuery(Qt::ImCursorRectangle).toRectF().isValid());

    m_box->setReadOnly(true);
    QVERIFY(!m_box->inputMethodQuery(Qt::ImEnabled).toBool());
    // The same event as before, so the only difference is that the box is now read-only; the text
    // must not get a second character.
    QApplication::sendEvent(m_box.get(), &commit);
    QCOMPARE(m_box->text(), QStringLiteral("Gear\r\nTr\u00e4ain"));
}

void TestTextBox::keys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<qsizetype>("to");

    // The lines start at 0, 5, 9 and 11 and the text ends at 16; the third line is empty. The from
    // and to columns count in this text, with two positions to a CR LF.
    const QString text = QStringLiteral("abc\r\nde\r\n\r\nfghij");
    QTest::newRow("right-at-line-end")
        << text << qsizetype(3) << QKeySequence(Qt::Key_Right) << qsizetype(5);
    QTest::newRow("left-at-line-start")
        << text << qsizetype(5) << QKeySequence(Qt::Key_Left) << qsizetype(3);
    QTest::newRow("down-keeps-the-column")
        << text << qsizetype(1) << QKeySequence(Qt::Key_Down) << qsizetype(6);
    // From column 3 the cursor lands at 7, the end of "de", which has only two characters.
    QTest::newRow("down-onto-a-shorter-line")
        << text << qsizetype(3) << QKeySequence(Qt::Key_Down) << qsizetype(7);
    // Passes 7 and 9, the ends of shorter lines, and reaches 14, which is column 3 of the line
    // that starts at 11. The column wanted has to outlive the short lines, or the cursor would end
    // at 11.
    QTest::newRow("down-down-down-comes-back-to-the-column")
        << text << qsizetype(3) << QKeySequence(Qt::Key_Down, Qt::Key_Down, Qt::Key_Down)
        << qsizetype(14);
    // With no line above, Up goes to the start of the line; in the next row, Down on the last line
    // goes to its end.
    QTest::newRow("up-on-the-first-line")
        << text << qsizetype(2) << QKeySequence(Qt::Key_Up) << qsizetype(0);
    QTest::newRow("down-on-the-last-line")
        << text << qsizetype(12) << QKeySequence(Qt::Key_Down) << qsizetype(16);
    QTest::newRow("end") << text << qsizetype(5) << QKeySequence(Qt::Key_End) << qsizetype(7);
    QTest::newRow("home") << text << qsizetype(13) << QKeySequence(Qt::Key_Home) << qsizetype(11);
    QTest::newRow("end-of-text") << text << qsizetype(1)
                                 << QKeySequence(QKeySequence::MoveToEndOfDocument)
                                 << qsizetype(16);
    QTest::newRow("start-of-text")
        << text << qsizetype(13) << QKeySequence(QKeySequence::MoveToStartOfDocument)
        << qsizetype(0);
    // "Gear" starts at 11 and is followed by one blank, so the next word starts at 16: the move
    // passes the blank as well as the word.
    QTest::newRow("next-word") << QStringLiteral(" 1         Gear Train-1") << qsizetype(11)
                               << QKeySequence(QKeySequence::MoveToNextWord) << qsizetype(16);
    QTest::newRow("page-down") << preview(100) << qsizetype(0) << QKeySequence(Qt::Key_PageDown)
                               << qsizetype(-1); // a screenful of lines further
}

void TestTextBox::keys()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, from);
    QFETCH(QKeySequence, keys);
    QFETCH(qsizetype, to);

    showBox(text);
    m_box->setCursorPosition(from);
    // Read after the cursor is set, since placing it may scroll, and before the keys, so that the
    // difference is the work of the keys alone.
    const int top = m_box->firstVisibleLine();
    QTest::keySequence(m_box.get(), keys);
    // A target of -1 means that the position depends on how many rows fit the font, so the
    // expected value is worked out from the scroll bar's page step.
    if (to >= 0) {
        QCOMPARE(m_box->cursorPosition(), to);
    } else {
        const int rows = m_box->verticalScrollBar()->pageStep();
        // Guards the two comparisons below: with a page of hardly any rows they would hold without
        // showing much.
        QVERIFY(rows > 5);
        // All breaks of the preview are CR LF, so their number before the cursor is the line the
        // cursor is on.
        QCOMPARE(m_box->text().left(m_box->cursorPosition()).count(Crlf), rows);
        QCOMPARE(m_box->firstVisibleLine(), top + rows);
    }
    QVERIFY(!m_box->hasSelection());
}

void TestTextBox::selectionAndCopy()
{
    const QString text = QStringLiteral("ASSEMBLY NAME: Drive\r\n\r\nLevel\r\n 0    Drive\r\n");
    showBox(text);
    // Two steps down from the start lead to the start of "Level", and End to its end. Shift holds
    // the other end of the selection at 0 all the while.
    QTest::keyClick(m_box.get(), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(m_box.get(), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(m_box.get(), Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(m_box->selectedText(), QStringLiteral("ASSEMBLY NAME: Drive\n\nLevel"));
    QTest::keySequence(m_box.get(), QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("ASSEMBLY NAME: Drive\n\nLevel"));

    // Select all and copy: the whole text, breaks as LF, as a plain text box copies it.
    QTest::keySequence(m_box.get(), QKeySequence::SelectAll);
    QTest::keySequence(m_box.get(), QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), m_box->toPlainText());

    // Shift with a move from the end of the selection shrinks it; a move without Shift drops it.
    QTest::keyClick(m_box.get(), Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(m_box->selectedText(), QStringLiteral("ASSEMBLY NAME: Drive\n\nLevel\n 0    Drive"));
    QTest::keyClick(m_box.get(), Qt::Key_Left);
    QVERIFY(!m_box->hasSelection());

    // Cut takes the selection away; paste puts it back.
    m_box->setCursorPosition(0);
    // The second argument keeps the anchor where the call before put it, which selects the eight
    // characters from 0 to 8.
    m_box->setCursorPosition(8, true);
    QTest::keySequence(m_box.get(), QKeySequence::Cut);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("ASSEMBLY"));
    // The cut left the cursor at 0, so pasting there gives the first text again. The piece has no
    // break in it, which matters because the clipboard holds breaks as LF and would not bring back
    // a CR LF.
    QTest::keySequence(m_box.get(), QKeySequence::Paste);
    QCOMPARE(m_box->text(), text);
}

void TestTextBox::mouseSelection()
{
    showBox(QStringLiteral("ASSEMBLY NAME: Drive\r\n\r\nLevel\r\n 1         Gear Train-1\r\n"));
    QWidget *view = m_box->viewport();
    const int row = m_box->fontMetrics().lineSpacing();
    const int column = m_box->fontMetrics().horizontalAdvance(u'M');
    // Margin of 4, then rows and columns of the fixed-pitch face.
    auto at = [&](int line, int col) {
        // One pixel inside the character's left edge, so the click counts as before that character
        // and not after it, and halfway down the row, clear of the lines above and below. Column 3
        // of "Level" thus ends a selection at "Lev".
        return QPoint(4 + col * column + 1, 4 + line * row + row / 2);
    };

    QTest::mousePress(view, Qt::LeftButton, {}, at(0, 0));
    QTest::mouseMove(view, at(2, 3));
    QTest::mouseRelease(view, Qt::LeftButton, {}, at(2, 3));
    QCOMPARE(m_box->selectedText(), QStringLiteral("ASSEMBLY NAME: Drive\n\nLev"));

    // Shift and a click extend the selection.
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, at(0, 15));
    QCOMPARE(m_box->selectedText(), QStringLiteral("ASSEMBLY NAME: "));

    // A double click selects the word under the pointer.
    QTest::mouseDClick(view, Qt::LeftButton, {}, at(3, 12));
    QCOMPARE(m_box->selectedText(), QStringLiteral("Gear"));
}

void TestTextBox::scrollsToTheEnd()
{
    showBox(preview(100000));
    QTest::keySequence(m_box.get(), QKeySequence::MoveToEndOfDocument);
    QCOMPARE(m_box->cursorPosition(), m_box->text().size());
    QScrollBar *bar = m_box->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    // The last lines fill the box: as many as fit, the last one at the bottom.
    const int shown = m_box->lineCount() - bar->maximum();
    QCOMPARE(shown, m_box->viewport()->height() / m_box->fontMetrics().lineSpacing());
    // repaint() paints before it returns, unlike update(), so linesPainted() speaks of the view as
    // it is now.
    m_box->viewport()->repaint();
    QCOMPARE(m_box->linesPainted(), shown);

    QTest::keySequence(m_box.get(), QKeySequence::MoveToStartOfDocument);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(m_box->cursorPosition(), 0);
}

void TestTextBox::paintsOnlyVisibleLines()
{
    showBox(preview(1000000));
    // One more than the whole rows that fit, for a line cut off at the bottom edge.
    const int rows = m_box->viewport()->height() / m_box->fontMetrics().lineSpacing() + 1;
    m_box->viewport()->repaint();
    // The lower bound shows that the paint took place at all; without it a count of 0 would pass
    // the upper one.
    QVERIFY(m_box->linesPainted() > 5);
    QVERIFY2(m_box->linesPainted() <= rows, qPrintable(QString::number(m_box->linesPainted())));
    m_box->verticalScrollBar()->setValue(500000);
    m_box->viewport()->repaint();
    QVERIFY(m_box->linesPainted() > 5);
    QVERIFY(m_box->linesPainted() <= rows);
    QCOMPARE(m_box->firstVisibleLine(), 500000);
    QCOMPARE(m_box->lineText(500000), QStringLiteral(" 1         Part-499997"));
}

void TestTextBox::screenReaderText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("one-line") << QStringLiteral("Level");
    QTest::newRow("crlf-at-end") << QStringLiteral("Level\r\n");
    QTest::newRow("only-breaks") << QStringLiteral("\r\n\n\r\u2029");
    QTest::newRow("breaks-of-every-kind") << Fixture;
}

void TestTextBox::screenReaderText()
{
    QFETCH(QString, text);
    m_box->setPlainText(text);
    const QString expected = plain(text);
    QAccessibleTextInterface *t = textOf(m_box.get());
    QVERIFY(t);
    // Counted as a plain text box counts them.
    QPlainTextEdit edit;
    edit.setPlainText(text);
    QAccessibleTextInterface *editText = textOf(&edit);
    QVERIFY(editText);
    // Checked against both a real plain text box and the text worked out by plain(), which also
    // shows that plain(), used for the other expected values, counts as Qt does.
    QCOMPARE(t->characterCount(), editText->characterCount());
    QCOMPARE(t->characterCount(), expected.size());
    QCOMPARE(QAccessible::queryAccessibleInterface(m_box.get())->text(QAccessible::Value),
             expected);
    const int n = int(expected.size());
    // Every range, empty ones included, so that each starts and ends at least once on either side
    // of every break. The fixture is 48 characters long, which keeps this to 1225 ranges.
    for (int start = 0; start <= n; ++start) {
        for (int end = start; end <= n; ++end)
            QCOMPARE(t->text(start, end), expected.mid(start, end - start));
    }

    // Before, at and after every offset, as Qt's rules give them over the whole text.
    const bom::PlainText whole(expected); // Qt's own rules over the whole text
    const QAccessible::TextBoundaryType types[] = {
        QAccessible::CharBoundary, QAccessible::WordBoundary,      QAccessible::SentenceBoundary,
        QAccessible::LineBoundary, QAccessible::ParagraphBoundary, QAccessible::NoBoundary};
    const Near sides[] = {&QAccessibleTextInterface::textBeforeOffset,
                          &QAccessibleTextInterface::textAtOffset,
                          &QAccessibleTextInterface::textAfterOffset};
    for (QAccessible::TextBoundaryType type : types) {
        for (Near side : sides) {
            // Starts at -1, which stands for the end of the text, and goes one past the end, so
            // that offsets outside the text are compared as well.
            for (int offset = -1; offset <= n + 1; ++offset) {
                // Qt's rules loop for ever on a word or sentence at the end, and on a word at
                // the start; screenReaderItems() has those.
                const bool end = offset == -1 || offset == n;
                const bool word = type == QAccessible::WordBoundary;
                if (side == &QAccessibleTextInterface::textAtOffset &&
                    ((end && (word || type == QAccessible::SentenceBoundary)) ||
                     (offset == 0 && word)))
                    continue;
                QCOMPARE(itemNear(*t, side, offset, type), itemNear(whole, side, offset, type));
            }
        }
    }
}

// Fixed answers for cases that screenReaderText() leaves out, with some plainer ones beside them.
// Each item is written as itemNear() gives it: the text, then its start and the offset after its
// last character, both counted with every break as one character.
void TestTextBox::screenReaderItems_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("side"); // before, at, after
    QTest::addColumn<int>("offset");
    QTest::addColumn<QAccessible::TextBoundaryType>("type");
    QTest::addColumn<QString>("item");

    // In the plain text "Level\n 1  Gear\nTrain-1\n\nNut\n\nBolt M6  \n--\n\n  end".
    QTest::newRow("line-ending-crlf")
        << Fixture << 0 << 2 << QAccessible::LineBoundary << QStringLiteral("Level\n@0-6");
    // Offset 5 is the break itself; it belongs to the line it ends, so the answer is the same as
    // from inside "Level".
    QTest::newRow("line-at-its-own-break")
        << Fixture << 0 << 5 << QAccessible::LineBoundary << QStringLiteral("Level\n@0-6");
    // Offset 16 is in "Train-1", which with its break covers 15 to 23. The line after it is the
    // empty one between the two CRs, only a break long.
    QTest::newRow("line-after-is-between-two-crs")
        << Fixture << 1 << 16 << QAccessible::LineBoundary << QStringLiteral("\n@23-24");
    QTest::newRow("line-before-is-after-a-paragraph-separator")
        << Fixture << -1 << 29 << QAccessible::LineBoundary << QStringLiteral("\n@28-29");
    // Offset -1 stands for the end of the text, here 48.
    QTest::newRow("last-line-at-the-end")
        << Fixture << 0 << -1 << QAccessible::LineBoundary << QStringLiteral("  end@43-48");
    // At the end: the last word or sentence, as in a plain text box.
    QTest::newRow("word-at-the-end")
        << Fixture << 0 << -1 << QAccessible::WordBoundary << QStringLiteral("end@45-48");
    QTest::newRow("sentence-at-the-end")
        << Fixture << 0 << 48 << QAccessible::SentenceBoundary << QStringLiteral("  end@43-48");
    QTest::newRow("word") << Fixture << 0 << 11 << QAccessible::WordBoundary
                          << QStringLiteral("Gear@10-14");
    // Offset 15 is the T of "Train". The item before it is not "Gear" but the break between the
    // two words.
    QTest::newRow("word-before-over-a-break")
        << Fixture << -1 << 15 << QAccessible::WordBoundary << QStringLiteral("\n@14-15");
    // From the end of one word to the start of the next, over lines without one.
    QTest::newRow("blanks-over-wordless-lines")
        << Fixture << 0 << 36 << QAccessible::WordBoundary << QStringLiteral("  \n--\n\n  @36-45");
    QTest::newRow("character-at-a-crlf")
        << Fixture << 0 << 5 << QAccessible::CharBoundary << QStringLiteral("\n@5-6");
    QTest::newRow("whole-text") << Fixture << 0 << 3 << QAccessible::NoBoundary
                                << plain(Fixture) + QStringLiteral("@0-48");
    // Texts that start between words.
    QTest::newRow("word-at-the-start-between-words")
        << QStringLiteral(" 1  Gear") << 0 << 0 << QAccessible::WordBoundary
        << QStringLiteral(" @0-1");
    QTest::newRow("word-at-the-start-of-blank-lines")
        << QStringLiteral("\r\n\r\nNut") << 0 << 0 << QAccessible::WordBoundary
        << QStringLiteral("\n\n@0-2");
    // The CR LF, LF and CR become three LFs. There is no word to fall back on, so the item at the
    // end is the whole run.
    QTest::newRow("word-at-the-end-of-breaks")
        << QStringLiteral("\r\n\n\r") << 0 << 3 << QAccessible::WordBoundary
        << QStringLiteral("\n\n\n@0-3");
}

void TestTextBox::screenReaderItems()
{
    QFETCH(QString, text);
    QFETCH(int, side);
    QFETCH(int, offset);
    QFETCH(QAccessible::TextBoundaryType, type);
    QFETCH(QString, item);
    m_box->setPlainText(text);
    // Below 0 is before the offset, 0 is at it and above 0 is after it.
    const Near near = side < 0    ? &QAccessibleTextInterface::textBeforeOffset
                      : side == 0 ? &QAccessibleTextInterface::textAtOffset
                                  : &QAccessibleTextInterface::textAfterOffset;
    QCOMPARE(itemNear(*textOf(m_box.get()), near, offset, type), item);
}

void TestTextBox::screenReaderCursorAndSelection()
{
    QFETCH(QString, text);
    showBox(text);
    QAccessibleTextInterface *t = textOf(m_box.get());
    const QString expected = plain(text);
    const int n = int(expected.size());
    // Set through the screen reader's offsets, read back from the box, and the reverse.
    for (int offset = 0; offset <= n; ++offset) {
        t->setCursorPosition(offset);
        // Compares the text before the cursor instead of the numbers, since the box's position and
        // the screen reader's offset differ by one for every CR LF passed.
        QCOMPARE(plain(m_box->text().left(m_box->cursorPosition())), expected.left(offset));
        QCOMPARE(t->cursorPosition(), offset);
    }
    for (qsizetype position = 0; position <= m_box->text().size(); ++position) {
        m_box->setCursorPosition(position);
        // The expected offset is worked out from where the box says its cursor is, not from the
        // position asked for. The loop also asks for places between a CR and its LF, and there the
        // two need not be the same.
        QCOMPARE(t->cursorPosition(), plain(m_box->text().left(m_box->cursorPosition())).size());
    }
    // Start and end are tried in both orders. The cursor goes to the end as given, also when that
    // is the lower one, while selection() reads back the lower offset first.
    for (int start = 0; start <= n; ++start) {
        for (int end = 0; end <= n; ++end) {
            t->setSelection(0, start, end);
            const int from = std::min(start, end), to = std::max(start, end);
            QCOMPARE(m_box->selectedText(), expected.mid(from, to - from));
            QCOMPARE(t->cursorPosition(), end);
            // A selection from an offset to itself is only a cursor and counts as none.
            QCOMPARE(t->selectionCount(), from == to ? 0 : 1);
            int s = -1, e = -1;
            t->selection(0, &s, &e);
            QCOMPARE(QPair(s, e), QPair(from, to));
        }
    }
    t->removeSelection(0);
    QVERIFY(!m_box->hasSelection());
    QCOMPARE(t->cursorPosition(), n);
    t->addSelection(0, n);
    QCOMPARE(m_box->selectedText(), expected);

    // Selected with the keys, read by the screen reader.
    m_box->setCursorPosition(m_box->text().size());
    // Home and then Left carry the selection over at least one break wherever the text has one: in
    // the fixture it goes from 48 to 43 and on to 42. The anchor stays at the end of the text, so
    // the selection must end at n.
    QTest::keyClick(m_box.get(), Qt::Key_Home, Qt::ShiftModifier);
    QTest::keyClick(m_box.get(), Qt::Key_Left, Qt::ShiftModifier);
    // An empty text has nothing to select, so there would be no range to read.
    if (n > 0) {
        int s = -1, e = -1;
        t->selection(0, &s, &e);
        QCOMPARE(expected.mid(s, e - s), m_box->selectedText());
        QCOMPARE(e, n);
    }

    // Each character on the screen where a screen reader is told it is, and back.
    for (int offset = 0; offset < n; ++offset) {
        const QRect r = t->characterRect(offset);
        QVERIFY2(r.isValid(), qPrintable(QString::number(offset)));
        // A break has to have a place on the screen, but only characters that are drawn are looked
        // up again from the middle of their rectangle.
        if (expected[offset] != u'\n')
            QCOMPARE(t->offsetAtPoint(r.center()), offset);
    }
}

void TestTextBox::screenReaderStateAndEditing()
{
    showBox(Fixture);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(m_box.get());
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QAccessible::State state = iface->state();
    QVERIFY(state.multiLine && state.selectableText && state.focusable && state.editable);
    QVERIFY(state.focused);
    QVERIFY(!state.readOnly);

    // Edits in the screen reader's offsets land where it means, and undo as the user's do.
    QAccessibleEditableTextInterface *edit = iface->editableTextInterface();
    QVERIFY(edit);
    edit->replaceText(5, 6, QStringLiteral(":\n")); // the CR LF after "Level"
    QVERIFY(m_box->text().startsWith(QStringLiteral("Level:\n 1  Gear\nTrain-1\r\r")));
    // Offsets 0 to 7 are now "Level:\n", since the replacement made the first line one character
    // longer. What remains is the fixture from its second line on.
    edit->deleteText(0, 7);
    edit->insertText(iface->textInterface()->characterCount(), QStringLiteral("!"));
    QCOMPARE(m_box->toPlainText(), plain(Fixture).mid(6) + u'!');
    // Three edits, three undos. Comparing text() and not the plain text shows that the replaced
    // break comes back as a CR LF and not as the LF it was announced as.
    for (int i = 0; i < 3; ++i)
        m_box->undo();
    QCOMPARE(m_box->text(), Fixture);

    {
        // Listens inside this block only. The second call sets what is already set and must not be
        // announced, so one line is expected from the two calls.
        const Listening listening;
        m_box->setReadOnly(true);
        m_box->setReadOnly(true);
        QCOMPARE(announced, QStringList{"state readOnly editable"});
    }
    state = iface->state();
    QVERIFY(state.readOnly);
    QVERIFY(!state.editable);
    QVERIFY(!iface->editableTextInterface());
    // This pointer was fetched while the box could still be edited, and a screen reader may hold
    // on to one like it. The edit has to be refused when it is called, not only by handing out no
    // new interface.
    edit->insertText(0, QStringLiteral("x"));
    iface->setText(QAccessible::Value, QStringLiteral("x"));
    QCOMPARE(m_box->text(), Fixture);

    m_box->clearFocus();
    QVERIFY(!iface->state().focused);
}

// The cursor column counts in the box's text, the notices in the plain text. Each row lists the
// notices in order: a change of text first, then the selection if it changed, then the cursor.
void TestTextBox::screenReaderHearsChanges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("cursor");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("heard");

    using S = Step;
    const QString text = QStringLiteral("ab\r\ncd");
    // The cursor after the CR LF: offset 3 of "ab\ncd".
    QTest::newRow("typing") << text << qsizetype(4) << QList<S>{S::Type}
                            << QStringList{"insert 3 \"x\"", "cursor 4"};
    QTest::newRow("backspace-over-a-crlf") << text << qsizetype(4) << QList<S>{S::Backspace}
                                           << QStringList{"remove 2 \"\\n\"", "cursor 2"};
    // Undo gives back the cursor and anchor the backspace had: the break selected.
    QTest::newRow("undo-brings-the-break-back")
        << text << qsizetype(4) << QList<S>{S::Backspace, S::Undo}
        << QStringList{"remove 2 \"\\n\"", "cursor 2", "insert 2 \"\\n\"", "selection 2-3 cursor 3",
                       "cursor 3"};
    // Position 5 is offset 4. The first step selects the c, 3 to 4, and the second goes over the
    // whole break to 2, so the selection grows by one offset though the cursor passes two
    // characters of the text.
    QTest::newRow("selecting-over-a-crlf")
        << text << qsizetype(5) << QList<S>{S::SelectLeft, S::SelectLeft}
        << QStringList{"selection 3-4 cursor 3", "cursor 3", "selection 2-4 cursor 2", "cursor 2"};
    // Replacing a selection is told as one update, not as a removal and an insertion. The
    // selection notice with equal ends, 3-3, says that nothing is selected any more.
    QTest::newRow("typing-over-a-selection")
        << text << qsizetype(4) << QList<S>{S::SelectLeft, S::Type}
        << QStringList{"selection 2-3 cursor 2", "cursor 2", "update 2 \"\\n\" \"x\"",
                       "selection 3-3 cursor 3", "cursor 3"};
    // The LF joins the CR before it into one break: the plain text is as it was.
    QTest::newRow("lf-typed-after-a-cr")
        << QStringLiteral("a\rb") << qsizetype(2) << QList<S>{S::Enter} << QStringList{"cursor 2"};
}

void TestTextBox::screenReaderHearsChanges()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, cursor);
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, heard);

    showBox(text);
    m_box->setCursorPosition(cursor);
    // Created after the text and the cursor are set, so the list holds only what the steps cause.
    const Listening listening;
    for (Step step : steps)
        press(m_box.get(), step);
    QCOMPARE(announced, heard);
}

void TestTextBox::screenReaderHearsTextReplaced()
{
    m_box->setPlainText(QStringLiteral("old\r\ntext"));
    m_box->setCursorPosition(4);
    const Listening listening;
    m_box->setPlainText(QStringLiteral("new\r\ntext"));
    m_box->clear();
    m_box->setPlainText(QStringLiteral("a\rb"));
    m_box->selectAll();
    // The update names only the part that differs, "old" and "new", not the tail that stays the
    // same. The new text takes the cursor from 4 to 0, which is told once; clearing and filling
    // the box leave it at 0, so no cursor notice goes with them.
    QCOMPARE(announced,
             QStringList({"update 0 \"old\" \"new\"", "cursor 0", "remove 0 \"new\\ntext\"",
                          "insert 0 \"a\\nb\"", "selection 0-3 cursor 3", "cursor 3"}));
}

void TestTextBox::screenReaderOnALargeText()
{
    const int components = 200000;
    showBox(preview(components));
    QAccessibleTextInterface *t = textOf(m_box.get());
    const QString expected = m_box->toPlainText();
    const int n = t->characterCount();
    QCOMPARE(n, expected.size());
    // The last forty characters follow some 200000 breaks, so an offset wrongly converted by even
    // one per line would read a quite different place.
    QCOMPARE(t->text(n - 40, n), expected.right(40));
    int start = -1, end = -1;
    const QString last = QStringLiteral(" 1         Part-%1\n").arg(components - 1);
    // The text ends in a break at n - 1, so n - 2 is the last digit of the last component. Its
    // line, break included, runs to n.
    QCOMPARE(t->textAtOffset(n - 2, QAccessible::LineBoundary, &start, &end), last);
    QCOMPARE(QPair(start, end), QPair(n - int(last.size()), n));
    // The word at n - 2 is the number of the last part, so the item before it is the hyphen.
    QCOMPARE(t->textBeforeOffset(n - 2, QAccessible::WordBoundary, &start, &end),
             QStringLiteral("-"));

    // The cursor set at the end shows there, where the screen reader is told it is.
    t->setCursorPosition(n - 2);
    // The final break is two characters in the box's text and one in the plain text, so the last
    // digit is 3 from the end here and 2 from the end there.
    QCOMPARE(m_box->cursorPosition(), m_box->text().size() - 3);
    const QRect r = t->characterRect(n - 2);
    QVERIFY(r.isValid());
    QCOMPARE(t->offsetAtPoint(r.center()), n - 2);

    // Scrolled to a line in the middle; lines off the screen have no place on it.
    const int middle = int(expected.indexOf(QStringLiteral("Part-100000\n")));
    // Placing the cursor near the end has scrolled the box there, so the middle line is out of
    // view.
    QVERIFY(!t->characterRect(middle).isValid());
    // "Part-100000" is 11 characters long, so middle + 10 is its last digit. Both ends of the
    // range have to be on the screen afterwards.
    t->scrollToSubstring(middle, middle + 11);
    QVERIFY(t->characterRect(middle).isValid());
    QVERIFY(t->characterRect(middle + 10).isValid());
}

// Makes a main() that creates the application object and runs the test's slots. The class is
// declared in a .cpp, so the moc output has to be included below it, where the class is known.
QTEST_MAIN(TestTextBox)
#include "tst_textbox.moc"
