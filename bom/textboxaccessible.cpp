// TextBoxAccessible: maps a screen reader's plain-text offsets onto the box's own, a few lines at
// a time, so that a million-line preview is never copied whole for a question about one line.
#include "textboxaccessible.h"

#include "textbox.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace bom {

namespace {

// Who hears the boxes instead of QAccessible; none but a test.
TextBoxAccessible::Listener listener = nullptr;

// Lines without a word that a run between words may cross; more are a text no one reads.
constexpr int MaxWordlessLines = 256;

bool hasWord(QStringView line)
{
    return std::any_of(line.begin(), line.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

} // namespace

TextBoxAccessible::TextBoxAccessible(TextBox *box)
    : QAccessibleWidget(box, QAccessible::EditableText)
{
}

QAccessibleInterface *TextBoxAccessible::create(const QString &className, QObject *object)
{
    if (object && object->isWidgetType() &&
        className == QLatin1String(TextBox::staticMetaObject.className()))
        return new TextBoxAccessible(static_cast<TextBox *>(object));
    return nullptr;
}

void TextBoxAccessible::setListener(Listener l)
{
    listener = l;
}

bool TextBoxAccessible::listening()
{
    return listener || QAccessible::isActive();
}

void TextBoxAccessible::tell(QAccessibleEvent *event)
{
    if (listener)
        listener(event);
    else
        QAccessible::updateAccessibility(event);
}

TextBox *TextBoxAccessible::box() const
{
    return static_cast<TextBox *>(widget());
}

void *TextBoxAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface)
        return box()->isReadOnly() ? nullptr
                                   : static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TextBoxAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.selectableText = true;
    if (box()->isReadOnly())
        s.readOnly = true;
    else
        s.editable = true;
    return s;
}

QString TextBoxAccessible::text(QAccessible::Text type) const
{
    if (type == QAccessible::Value)
        return box()->toPlainText();
    return QAccessibleWidget::text(type);
}

void TextBoxAccessible::setText(QAccessible::Text type, const QString &text)
{
    if (type != QAccessible::Value) {
        QAccessibleWidget::setText(type, text);
        return;
    }
    if (!box()->isReadOnly())
        box()->setPlainText(text);
}

// ---- the selection and the cursor

void TextBoxAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0)
        return;
    const TextBox *b = box();
    *startOffset = int(b->toPlain(std::min(b->m_cursor, b->m_anchor)));
    *endOffset = int(b->toPlain(std::max(b->m_cursor, b->m_anchor)));
}

int TextBoxAccessible::selectionCount() const
{
    return box()->hasSelection() ? 1 : 0;
}

void TextBoxAccessible::addSelection(int startOffset, int endOffset)
{
    // One selection only, as in a plain text box: a new one replaces it.
    setSelection(0, startOffset, endOffset);
}

void TextBoxAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        box()->setCursorPosition(box()->cursorPosition());
}

void TextBoxAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    TextBox *b = box();
    b->setCursorPosition(b->fromPlain(startOffset));
    b->setCursorPosition(b->fromPlain(endOffset), true);
}

int TextBoxAccessible::cursorPosition() const
{
    return int(box()->toPlain(box()->cursorPosition()));
}

void TextBoxAccessible::setCursorPosition(int position)
{
    box()->setCursorPosition(box()->fromPlain(position));
}

// ---- the text

QString TextBoxAccessible::text(int startOffset, int endOffset) const
{
    return box()->plainMid(startOffset, endOffset);
}

int TextBoxAccessible::characterCount() const
{
    return int(box()->plainSize());
}

QString TextBoxAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int *startOffset, int *endOffset) const
{
    return textNear(-1, offset, boundaryType, startOffset, endOffset);
}

QString TextBoxAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int *startOffset, int *endOffset) const
{
    return textNear(1, offset, boundaryType, startOffset, endOffset);
}

QString TextBoxAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int *startOffset, int *endOffset) const
{
    return textNear(0, offset, boundaryType, startOffset, endOffset);
}

QString TextBoxAccessible::textNear(int side, int offset,
                                    QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                    int *endOffset) const
{
    *startOffset = *endOffset = -1;
    const TextBox *b = box();
    const qsizetype size = b->plainSize();
    // By convention -2 stands for the cursor and -1 for the end of the text.
    if (offset == -2)
        offset = cursorPosition();
    if (offset == -1)
        offset = int(size);
    if (offset < 0 || offset > size)
        return QString();
    if (boundaryType == QAccessible::NoBoundary) {
        // The whole text; nothing comes before or after it.
        if (side != 0 || size == 0)
            return QString();
        *startOffset = 0;
        *endOffset = int(size);
        return b->toPlainText();
    }
    // Qt's rules never come back from a word or sentence at the very end (they look past it
    // for ever): there the item is the one at the last character, as in a plain text box.
    if (side == 0 && offset == size && size > 0 &&
        (boundaryType == QAccessible::WordBoundary ||
         boundaryType == QAccessible::SentenceBoundary))
        --offset;
    // Characters, words, sentences and lines all end at a line break, but a run of blanks
    // between two words goes on over lines without a word: the line of the offset, a line on
    // either side, and any wordless lines beyond them answer as the whole text would.
    const int line = b->lineOfPlain(offset), lines = b->lineCount();
    int first = std::max(0, line - 1), last = std::min(lines - 1, line + 1);
    for (int n = 0; n < MaxWordlessLines && first > 0 && !hasWord(b->lineText(first)); ++n)
        --first;
    for (int n = 0; n < MaxWordlessLines && last + 1 < lines && !hasWord(b->lineText(last)); ++n)
        ++last;
    const qsizetype from = b->plainLineStart(first);
    const qsizetype to = last + 1 < lines ? b->plainLineStart(last + 1) : size;
    const PlainText piece(b->plainMid(from, to));
    const int at = int(offset - from);
    int start = -1, end = -1;
    QString item;
    if (side == 0 && at == 0 && boundaryType == QAccessible::WordBoundary) {
        // Nor from the start of a text that starts between words: the item runs to where
        // the first word starts or ends.
        const QString text = piece.text(0, piece.characterCount());
        QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
        constexpr auto edge = QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;
        while (words.toNextBoundary() > 0 && words.position() < text.size() &&
               !(words.boundaryReasons() & edge)) {
        }
        start = 0;
        end = words.position() < 0 ? int(text.size()) : words.position();
        item = text.left(end);
    } else {
        item = side < 0   ? piece.textBeforeOffset(at, boundaryType, &start, &end)
               : side > 0 ? piece.textAfterOffset(at, boundaryType, &start, &end)
                          : piece.textAtOffset(at, boundaryType, &start, &end);
    }
    if (start >= 0)
        *startOffset = int(from + start);
    if (end >= 0)
        *endOffset = int(from + end);
    return item;
}

QString TextBoxAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // One face and colour throughout: no runs of attributes.
    *startOffset = *endOffset = -1;
    if (offset < 0 || offset > characterCount())
        return QString();
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

// ---- where the text stands on the screen

QRect TextBoxAccessible::characterRect(int offset) const
{
    const TextBox *b = box();
    if (offset < 0 || offset >= b->plainSize())
        return QRect();
    const QRectF r = b->positionRectangle(b->fromPlain(offset), true);
    if (r.isNull())
        return QRect();
    return r.toAlignedRect().translated(b->viewport()->mapToGlobal(QPoint(0, 0)));
}

int TextBoxAccessible::offsetAtPoint(const QPoint &point) const
{
    const TextBox *b = box();
    const QPoint at = b->viewport()->mapFromGlobal(point);
    if (!b->viewport()->rect().contains(at))
        return -1;
    return int(b->toPlain(b->positionAt(at)));
}

void TextBoxAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The end first, so that the start shows when both do not fit.
    TextBox *b = box();
    b->ensureVisible(b->fromPlain(endIndex));
    b->ensureVisible(b->fromPlain(startIndex));
}

// ---- editing

void TextBoxAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, QString());
}

void TextBoxAccessible::insertText(int offset, const QString &text)
{
    replaceText(offset, offset, text);
}

void TextBoxAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    TextBox *b = box();
    if (b->isReadOnly())
        return;
    // As an edit of the user's: it can be undone.
    b->replace(b->fromPlain(std::min(startOffset, endOffset)),
               b->fromPlain(std::max(startOffset, endOffset)), text, false);
}

} // namespace bom
