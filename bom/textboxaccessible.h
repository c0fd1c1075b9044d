// TextBoxAccessible: what a screen reader reads of a TextBox, as it read a plain text box: its
// text, cursor and selection in offsets of the plain text (each line break one character), the
// words and lines around an offset, and editing unless the box is read-only.
#pragma once

#include <QAccessibleWidget>

#include <utility>

namespace bom {

class TextBox;

// A plain text and nothing more, for the boundary rules QAccessibleTextInterface has built in
// (words, sentences, lines around an offset): they ask only for the text and its length.
class PlainText : public QAccessibleTextInterface
{
  public:
    explicit PlainText(QString text) : m_text(std::move(text)) {}

    QString text(int startOffset, int endOffset) const override
    {
        return m_text.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(m_text.size()); }

    void selection(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = -1;
        return QString();
    }

  private:
    QString m_text;
};

class TextBoxAccessible : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface
{
  public:
    explicit TextBoxAccessible(TextBox *box);

    // The factory QAccessible asks for each object: an interface for a bom::TextBox, else none.
    static QAccessibleInterface *create(const QString &className, QObject *object);

    // Where the boxes' notices of their text, cursor and selection go: to QAccessible while a
    // screen reader listens (QAccessible::isActive()), else nowhere and nothing is worked out.
    // A test, where no platform ever listens, hears them itself; null gives them back to Qt.
    using Listener = void (*)(QAccessibleEvent *event);
    static void setListener(Listener listener);
    static bool listening();
    static void tell(QAccessibleEvent *event);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text type, const QString &text) override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int *startOffset, int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int *startOffset, int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

  private:
    TextBox *box() const;
    // The item of a boundary type before (-1), at (0) or after (1) an offset.
    QString textNear(int side, int offset, QAccessible::TextBoundaryType boundaryType,
                     int *startOffset, int *endOffset) const;
};

} // namespace bom
