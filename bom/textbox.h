// TextBox: a multi-line text box whose cost follows the screen, not the text: it keeps the text
// it is given as it is, an index of where each line starts, and lays out only the lines shown.
//
// Lines end at CR LF, LF, CR or U+2029, as in a plain text box. Long lines wrap at the box's width
// (at word boundaries, or anywhere in a word longer than the width); the vertical scroll bar
// moves by whole lines. It offers what a user expects of a text box: selection by mouse and keys,
// copy, the standard movement keys, editing with undo unless it is read-only, a context menu, and
// a screen reader's view of it (TextBoxAccessible): the text, the cursor and the selection, and
// notice of their changes, counted in the plain text, each line break one character.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

class QMenu;
class QTextLayout;

namespace bom {

class TextBoxAccessible;

class TextBox : public QAbstractScrollArea
{
    Q_OBJECT

  public:
    enum LineWrapMode { NoWrap, WidgetWidth };

    explicit TextBox(QWidget *parent = nullptr);
    ~TextBox() override;

    // Replaces the whole content; the text is kept as given (no copy), and undo forgets it.
    void setPlainText(const QString &text);
    void clear() { setPlainText(QString()); }
    // The text exactly as it was set, or as the user has edited it since.
    const QString &text() const { return m_text; }
    // The text as a plain text box gives it back: each line break a LF.
    QString toPlainText() const;

    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);
    LineWrapMode lineWrapMode() const { return m_wrap; }
    void setLineWrapMode(LineWrapMode mode);
    bool tabChangesFocus() const { return m_tabChangesFocus; }
    void setTabChangesFocus(bool b) { m_tabChangesFocus = b; }

    // Lines, as a plain text box counts them: an empty text has one, a text ending with a line
    // break has an empty last line.
    int lineCount() const { return int(m_lineStarts.size()); }
    // The text of a line, without its line break.
    QString lineText(int line) const
    {
        return m_text.mid(lineStart(line), lineEnd(line) - lineStart(line));
    }
    // The line at the top of the box.
    int firstVisibleLine() const;

    // The cursor and the selection, as offsets into text(); the selection runs between the
    // anchor and the cursor.
    qsizetype cursorPosition() const { return m_cursor; }
    qsizetype anchorPosition() const { return m_anchor; }
    void setCursorPosition(qsizetype position, bool keepAnchor = false);
    bool hasSelection() const { return m_cursor != m_anchor; }
    // The selected text with each line break a LF, as copy puts it on the clipboard.
    QString selectedText() const;

    void selectAll();
    void copy() const;
    void cut();
    void paste();
    void undo();
    void redo();
    // Replaces the selection (or inserts at the cursor), as typing does.
    void insertPlainText(const QString &text);

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // For tests: how many lines the last paint laid out and drew.
    int linesPainted() const { return m_linesPainted; }

  protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void timerEvent(QTimerEvent *e) override;
    void changeEvent(QEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    friend class TextBoxAccessible;

    struct Edit
    {
        qsizetype position;
        QString removed, inserted;
        qsizetype cursorBefore, anchorBefore;
    };

    // Where line i starts and where its text ends (before its line break).
    qsizetype lineStart(int line) const { return m_lineStarts[std::size_t(line)]; }
    qsizetype lineEnd(int line) const;
    int lineOf(qsizetype position) const;
    // Re-indexes after text in [from, from + removed) became inserted characters long.
    void reindex(qsizetype from, qsizetype removed, qsizetype inserted);
    // Appends the starts of the lines whose breaks end in [from, to) of the text, each below
    // limit.
    void indexLines(qsizetype from, qsizetype to, qsizetype limit);
    // Replaces count characters at from, keeping the index, and tells a screen reader.
    void changeText(qsizetype from, qsizetype count, const QString &with);

    // Offsets in toPlainText(), where each line break is one character, as a screen reader
    // counts them. The index of where each line starts there is made when first asked for.
    qsizetype plainLineStart(int line) const { return plainLineStarts()[std::size_t(line)]; }
    const std::vector<qsizetype> &plainLineStarts() const;
    qsizetype plainSize() const;
    qsizetype toPlain(qsizetype position) const;
    qsizetype fromPlain(qsizetype offset) const;
    int lineOfPlain(qsizetype offset) const;
    // toPlainText().mid(from, to - from), without the rest of it.
    QString plainMid(qsizetype from, qsizetype to) const;
    // Tells a screen reader, when one listens, where the cursor and the selection went.
    void announceCursor();
    // Tells it the plain text at offset went from removed to inserted, less what they share.
    void announceTextChange(qsizetype offset, const QString &removed, const QString &inserted);

    QTextLayout &layout(int line) const;
    void forgetLayouts();
    qreal lineHeight(int line) const;
    qreal wrapWidth() const;
    qreal margin() const { return 4; }
    // Where the top line stands in the viewport.
    qreal topOffset(int topLine) const;
    // The last line that may stand at the top, with the lines after it filling the box.
    int lastTopLine() const;
    void updateScrollBars();
    void setTopLine(int line);
    int visibleLineCount() const;
    // The text offset nearest to a point of the viewport.
    qsizetype positionAt(QPoint point) const;
    void ensureVisible(qsizetype position);
    void ensureCursorVisible() { ensureVisible(m_cursor); }
    // Where a position stands in the viewport, as a caret or as the character after it; empty
    // when its line is not on the screen.
    QRectF positionRectangle(qsizetype position, bool character) const;
    QRectF cursorRectangle() const { return positionRectangle(m_cursor, false); }

    // One edit, kept for undo; typing joins the edit before when it follows it.
    void replace(qsizetype from, qsizetype to, const QString &with, bool typing);
    void apply(const Edit &edit, bool undoing);
    void deleteSelection();
    qsizetype nextPosition(qsizetype position) const;
    qsizetype previousPosition(qsizetype position) const;
    qsizetype wordStart(qsizetype position) const;
    qsizetype wordEnd(qsizetype position) const;
    qsizetype rowStart(qsizetype position) const;
    qsizetype rowEnd(qsizetype position) const;
    // The position a row above or below (rows < 0 up), at the same x as the cursor was.
    qsizetype verticalMove(qsizetype position, int rows);
    bool moveCursor(QKeyEvent *e);
    void restartBlink();
    void cursorChanged();

    QString m_text;
    std::vector<qsizetype> m_lineStarts{0};
    mutable std::vector<qsizetype> m_plainLineStarts; // empty until asked for, or after a change
    mutable std::unordered_map<int, std::unique_ptr<QTextLayout>> m_layouts;
    mutable qreal m_widest = 0;
    qsizetype m_cursor = 0, m_anchor = 0;
    qsizetype m_announcedCursor = 0, m_announcedAnchor = 0;
    qreal m_wantedX = -1;
    bool m_readOnly = false;
    bool m_tabChangesFocus = false;
    LineWrapMode m_wrap = WidgetWidth;
    bool m_cursorShown = false;
    bool m_selecting = false;
    QBasicTimer m_blink;
    std::vector<Edit> m_undo, m_redo;
    bool m_typing = false; // the last edit was typing that the next keystroke may join
    int m_linesPainted = 0;
};

} // namespace bom
