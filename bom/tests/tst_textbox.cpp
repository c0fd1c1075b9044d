// The BOM window's text box: lines as a plain text box has them, edits, keys, selection and
// copy, scrolling, and painting only the lines on the screen.
#include "textbox.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

using bom::TextBox;

namespace {

const QString Crlf = QStringLiteral("\r\n");

// A preview of n component lines, as the scan writes it.
QString preview(int n)
{
    QString text = QStringLiteral("ASSEMBLY NAME: Drive\r\n\r\nLevel\r\n");
    for (int i = 0; i < n; ++i)
        text += QStringLiteral(" 1         Part-%1\r\n").arg(i);
    return text;
}

QFont fixedFont()
{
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

enum class Step { Type, Enter, Backspace, Delete, Left, Right, Undo, Redo, SelectLeft };

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestTextBox : public QObject
{
    Q_OBJECT

  private slots:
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

  private:
    void showBox(const QString &text);
    std::unique_ptr<TextBox> m_box;
};

void TestTextBox::init()
{
    m_box = std::make_unique<TextBox>();
    m_box->setFont(fixedFont());
    m_box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_box->resize(369, 321);
}

void TestTextBox::cleanup()
{
    m_box.reset();
}

void TestTextBox::showBox(const QString &text)
{
    m_box->setPlainText(text);
    m_box->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_box.get()));
    m_box->activateWindow();
    m_box->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(m_box.get()));
}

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
    plain.verticalScrollBar()->setValue(scrolledTo);
    m_box->verticalScrollBar()->setValue(scrolledTo);
    QCOMPARE(m_box->viewport()->size(), plain.viewport()->size());
    const QImage expected =
        plain.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shown = m_box->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown, expected);
}

void TestTextBox::edits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("cursor");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QString>("result");

    using S = Step;
    QTest::newRow("typing") << QStringLiteral("ab\r\ncd") << qsizetype(1)
                            << QList<S>{S::Type, S::Type} << QStringLiteral("axyb\r\ncd");
    QTest::newRow("enter-splits-a-line") << QStringLiteral("ab\r\ncd") << qsizetype(1)
                                         << QList<S>{S::Enter} << QStringLiteral("a\nb\r\ncd");
    // The LF typed after a lone CR makes one line break of the two.
    QTest::newRow("lf-after-a-cr-joins-it")
        << QStringLiteral("a\rb") << qsizetype(2) << QList<S>{S::Enter} << QStringLiteral("a\r\nb");
    QTest::newRow("backspace-takes-a-whole-crlf")
        << QStringLiteral("ab\r\ncd") << qsizetype(4) << QList<S>{S::Backspace}
        << QStringLiteral("abcd");
    QTest::newRow("delete-takes-a-whole-crlf") << QStringLiteral("ab\r\ncd") << qsizetype(2)
                                               << QList<S>{S::Delete} << QStringLiteral("abcd");
    QTest::newRow("right-steps-over-a-crlf")
        << QStringLiteral("ab\r\ncd") << qsizetype(2) << QList<S>{S::Right, S::Type}
        << QStringLiteral("ab\r\nxcd");
    QTest::newRow("selection-across-lines-replaced")
        << QStringLiteral("ab\r\ncd\r\nef") << qsizetype(9)
        << QList<S>{S::SelectLeft, S::SelectLeft, S::SelectLeft, S::SelectLeft, S::Type}
        << QStringLiteral("ab\r\nxf");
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
    m_box->setCursorPosition(cursor);
    for (Step step : steps) {
        switch (step) {
        case Step::Type:
            // Two characters a keystroke each; the second joins the first for undo.
            QTest::keyClick(m_box.get(), m_box->text().contains(u'x') ? 'y' : 'x');
            break;
        case Step::Enter:
            QTest::keyClick(m_box.get(), Qt::Key_Return);
            break;
        case Step::Backspace:
            QTest::keyClick(m_box.get(), Qt::Key_Backspace);
            break;
        case Step::Delete:
            QTest::keyClick(m_box.get(), Qt::Key_Delete);
            break;
        case Step::Left:
            QTest::keyClick(m_box.get(), Qt::Key_Left);
            break;
        case Step::Right:
            QTest::keyClick(m_box.get(), Qt::Key_Right);
            break;
        case Step::SelectLeft:
            QTest::keyClick(m_box.get(), Qt::Key_Left, Qt::ShiftModifier);
            break;
        case Step::Undo:
            QTest::keySequence(m_box.get(), QKeySequence::Undo);
            break;
        case Step::Redo:
            QTest::keySequence(m_box.get(), QKeySequence::Redo);
            break;
        }
    }
    QCOMPARE(m_box->text(), result);
    // The index kept up with the edits: the same lines as a box given the result afresh.
    TextBox fresh;
    fresh.setPlainText(result);
    QCOMPARE(linesOf(*m_box), linesOf(fresh));
}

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
    QCOMPARE(QApplication::clipboard()->text(), m_box->toPlainText());
}

void TestTextBox::inputMethod()
{
    // Characters composed by an input method arrive committed, not as keys.
    showBox(QStringLiteral("Gear\r\nTrain"));
    m_box->setCursorPosition(8);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u00e4"));
    QApplication::sendEvent(m_box.get(), &commit);
    QCOMPARE(m_box->text(), QStringLiteral("Gear\r\nTr\u00e4ain"));
    QCOMPARE(m_box->inputMethodQuery(Qt::ImSurroundingText).toString(),
             QStringLiteral("Tr\u00e4ain"));
    QCOMPARE(m_box->inputMethodQuery(Qt::ImCursorPosition).toInt(), 3);
    QVERIFY(m_box->inputMethodQuery(Qt::ImCursorRectangle).toRectF().isValid());

    m_box->setReadOnly(true);
    QVERIFY(!m_box->inputMethodQuery(Qt::ImEnabled).toBool());
    QApplication::sendEvent(m_box.get(), &commit);
    QCOMPARE(m_box->text(), QStringLiteral("Gear\r\nTr\u00e4ain"));
}

void TestTextBox::keys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<qsizetype>("to");

    const QString text = QStringLiteral("abc\r\nde\r\n\r\nfghij");
    QTest::newRow("right-at-line-end")
        << text << qsizetype(3) << QKeySequence(Qt::Key_Right) << qsizetype(5);
    QTest::newRow("left-at-line-start")
        << text << qsizetype(5) << QKeySequence(Qt::Key_Left) << qsizetype(3);
    QTest::newRow("down-keeps-the-column")
        << text << qsizetype(1) << QKeySequence(Qt::Key_Down) << qsizetype(6);
    QTest::newRow("down-onto-a-shorter-line")
        << text << qsizetype(3) << QKeySequence(Qt::Key_Down) << qsizetype(7);
    QTest::newRow("down-down-down-comes-back-to-the-column")
        << text << qsizetype(3) << QKeySequence(Qt::Key_Down, Qt::Key_Down, Qt::Key_Down)
        << qsizetype(14);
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
    const int top = m_box->firstVisibleLine();
    QTest::keySequence(m_box.get(), keys);
    if (to >= 0) {
        QCOMPARE(m_box->cursorPosition(), to);
    } else {
        const int rows = m_box->verticalScrollBar()->pageStep();
        QVERIFY(rows > 5);
        QCOMPARE(m_box->text().left(m_box->cursorPosition()).count(Crlf), rows);
        QCOMPARE(m_box->firstVisibleLine(), top + rows);
    }
    QVERIFY(!m_box->hasSelection());
}

void TestTextBox::selectionAndCopy()
{
    const QString text = QStringLiteral("ASSEMBLY NAME: Drive\r\n\r\nLevel\r\n 0    Drive\r\n");
    showBox(text);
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
    m_box->setCursorPosition(8, true);
    QTest::keySequence(m_box.get(), QKeySequence::Cut);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("ASSEMBLY"));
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
    m_box->viewport()->repaint();
    QCOMPARE(m_box->linesPainted(), shown);

    QTest::keySequence(m_box.get(), QKeySequence::MoveToStartOfDocument);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(m_box->cursorPosition(), 0);
}

void TestTextBox::paintsOnlyVisibleLines()
{
    showBox(preview(1000000));
    const int rows = m_box->viewport()->height() / m_box->fontMetrics().lineSpacing() + 1;
    m_box->viewport()->repaint();
    QVERIFY(m_box->linesPainted() > 5);
    QVERIFY2(m_box->linesPainted() <= rows, qPrintable(QString::number(m_box->linesPainted())));
    m_box->verticalScrollBar()->setValue(500000);
    m_box->viewport()->repaint();
    QVERIFY(m_box->linesPainted() > 5);
    QVERIFY(m_box->linesPainted() <= rows);
    QCOMPARE(m_box->firstVisibleLine(), 500000);
    QCOMPARE(m_box->lineText(500000), QStringLiteral(" 1         Part-499997"));
}

QTEST_MAIN(TestTextBox)
#include "tst_textbox.moc"
