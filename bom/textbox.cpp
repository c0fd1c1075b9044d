// TextBox: an index of line starts over the text, and layouts for the lines on the screen only.
#include "textbox.h"
#include "textboxaccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>

namespace bom {

namespace {

// Layouts kept between paints; a paint needs those of one screen.
constexpr std::size_t MaxLayouts = 512;

// A CR counts as a break by itself here. Callers that must see CR LF as one break test for the
// pair themselves.
bool isBreakChar(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == u'\x2029';
}

// The text with each line break (CR LF, LF, CR, U+2029) a LF.
QString withLfBreaks(QStringView text)
{
    QString out;
    // The result is never longer than the input: each character gives one or, for the CR of a CR
    // LF, none.
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The CR is dropped and the LF after it is added in the next round, so "a\r\nb" becomes
        // "a\nb" with one break, not two.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;
        out += isBreakChar(c) ? QChar(u'\n') : QChar(c);
    }
    return out;
}

} // namespace

TextBox::TextBox(QWidget *parent) : QAbstractScrollArea(parent)
{
    // Once for all boxes, before a screen reader can ask for this one.
    static const bool accessible = (QAccessible::installFactory(&TextBoxAccessible::create), true);
    Q_UNUSED(accessible);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    updateScrollBars();
}

// Defined here, where QTextLayout is a complete type, because m_layouts owns its layouts through
// unique_ptr and must be able to destroy them.
TextBox::~TextBox() = default;

void TextBox::setPlainText(const QString &text)
{
    // A screen reader hears the whole text replaced, as a plain text box tells it.
    const bool announce = TextBoxAccessible::listening();
    // Taken before m_text is replaced, and only if someone listens, since it copies the whole
    // text.
    const QString before = announce ? toPlainText() : QString();
    m_text = text;
    m_lineStarts.assign(1, 0);
    m_plainLineStarts.clear();
    // The limit is one past the size so that a break at the very end still opens an empty last
    // line: in "a\n" the start 2 equals the size and is below the limit 3.
    indexLines(0, m_text.size(), m_text.size() + 1);
    m_cursor = m_anchor = 0;
    m_wantedX = -1;
    // The recorded edits hold positions in the old text and would change the wrong characters in
    // the new one.
    m_undo.clear();
    m_redo.clear();
    m_typing = false;
    m_widest = 0;
    // Layouts are kept by line number, so those of the old text must go before updateScrollBars
    // measures lines again.
    forgetLayouts();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
    if (announce)
        announceTextChange(0, before, toPlainText());
    announceCursor();
}

QString TextBox::toPlainText() const
{
    return withLfBreaks(m_text);
}

void TextBox::setReadOnly(bool readOnly)
{
    const bool changed = readOnly != m_readOnly;
    m_readOnly = readOnly;
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
    viewport()->update();
    if (changed && TextBoxAccessible::listening()) {
        // The event carries the states that changed, not their new values, so both bits are set
        // whichever way the switch went.
        QAccessible::State state;
        state.readOnly = state.editable = true;
        QAccessibleStateChangeEvent e(this, state);
        TextBoxAccessible::tell(&e);
    }
}

void TextBox::setLineWrapMode(LineWrapMode mode)
{
    if (mode == m_wrap)
        return;
    m_wrap = mode;
    // The widest line was measured under the other mode. It grows again as lines are laid out.
    m_widest = 0;
    forgetLayouts();
    horizontalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

int TextBox::firstVisibleLine() const
{
    // The scroll bar's value is a line number. It can be out of step with the index for a moment,
    // after an edit and before updateScrollBars, so it is held to the lines there are.
    return std::clamp(verticalScrollBar()->value(), 0, lineCount() - 1);
}

// ---- the index of lines

void TextBox::indexLines(qsizetype from, qsizetype to, qsizetype limit)
{
    // Appends the start that follows each break found from `from` up to `to`, in rising order. It
    // reads m_text as it is now, so the text must be changed before the index. A start at or past
    // `limit` ends the scan without being added, which lets reindex stop where the starts it kept
    // begin.
    const char16_t *s = reinterpret_cast<const char16_t *>(m_text.constData());
    const qsizetype size = m_text.size();
    qsizetype i = from;
    for (;;) {
#ifdef __SSE2__
        // Eight characters at a time up to the next one that may end a line: most hold none.
        const __m128i lf = _mm_set1_epi16(u'\n'), cr = _mm_set1_epi16(u'\r'),
                      ps = _mm_set1_epi16(short(u'\x2029'));
        while (i + 8 <= to) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
            const __m128i hit =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, lf), _mm_cmpeq_epi16(v, cr)),
                             _mm_cmpeq_epi16(v, ps));
            // The mask has two bits for each 16-bit character, hence the halving below: a break in
            // character 3 sets bits 6 and 7, the count of zeros is 6, and i moves on by 3. The
            // break leaves the inner loop only, and the plain search then stops at once on that
            // character.
            const unsigned mask = unsigned(_mm_movemask_epi8(hit));
            if (mask != 0) {
                i += std::countr_zero(mask) / 2;
                break;
            }
            i += 8;
        }
#endif
        // The last few characters, or all of them without the wide search.
        while (i < to && !isBreakChar(s[i]))
            ++i;
        if (i >= to)
            return;
        // The line starts after the LF of a pair. The test looks as far as the size of the text,
        // not `to`, so a pair that lies across `to` is still one break.
        if (s[i] == u'\r' && i + 1 < size && s[i + 1] == u'\n')
            ++i;
        // Breaks come in rising order, so no later one can give a start below the limit either.
        if (i + 1 >= limit)
            return;
        m_lineStarts.push_back(i + 1);
        ++i;
    }
}

qsizetype TextBox::lineEnd(int line) const
{
    if (line + 1 >= lineCount())
        return m_text.size();
    const qsizetype next = lineStart(line + 1);
    // The first test keeps the look back inside this line. For an empty first line ended by a lone
    // LF, next is 1 and next - 2 would be -1.
    if (next - 2 >= lineStart(line) && m_text[next - 1] == u'\n' && m_text[next - 2] == u'\r')
        return next - 2;
    return next - 1;
}

int TextBox::lineOf(qsizetype position) const
{
    auto it = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), position);
    return int(it - m_lineStarts.begin()) - 1;
}

// Runs after m_text has changed but while m_lineStarts still describes the old text, so lineOf and
// the search below work in old offsets. Only the lines near the edit are scanned again. Inserting
// "x\n" at 0 in "a\nb\nc" (starts 0, 2, 4) keeps 2 and 4 as the tail, finds the new start 2, and
// adds the tail moved by 2, which gives 0, 2, 4, 6.
void TextBox::reindex(qsizetype from, qsizetype removed, qsizetype inserted)
{
    const qsizetype delta = inserted - removed;
    // A CR just before the edit may now pair with a LF it brought: index from a line earlier.
    const int first = std::max(0, lineOf(from) - 1);
    // Lines whose break lies wholly after the edit keep their starts, moved along.
    const auto keep =
        std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), from + removed + 1);
    // Copied out, since the resize below cuts these entries off before they are added back.
    std::vector<qsizetype> tail(keep, m_lineStarts.end());
    m_lineStarts.resize(std::size_t(first) + 1);
    if (tail.empty()) {
        indexLines(lineStart(first), m_text.size(), m_text.size() + 1);
        return;
    }
    // The first kept start, in new offsets. It serves as limit too: the scan meets the break just
    // before it but doesn't add its start, which the loop below adds, so no start appears twice.
    const qsizetype bound = tail.front() + delta;
    indexLines(lineStart(first), bound, bound);
    for (qsizetype start : tail)
        m_lineStarts.push_back(start + delta);
}

// ---- offsets in the plain text, as a screen reader counts them

const std::vector<qsizetype> &TextBox::plainLineStarts() const
{
    if (m_plainLineStarts.empty()) {
        m_plainLineStarts.reserve(m_lineStarts.size());
        // Counts the CR LF breaks so far, each of which is one character shorter in the plain
        // text. For "a\r\nb\nc" the starts 0, 3, 5 become 0, 2, 4: the first break adds 3 - 1 - 1
        // = 1, the lone LF adds 5 - 4 - 1 = 0.
        qsizetype crlfs = 0;
        for (int line = 0; line < lineCount(); ++line) {
            m_plainLineStarts.push_back(lineStart(line) - crlfs);
            if (line + 1 < lineCount())
                crlfs += lineStart(line + 1) - lineEnd(line) - 1;
        }
    }
    return m_plainLineStarts;
}

qsizetype TextBox::plainSize() const
{
    // Only breaks shrink in the plain text and the last line has none, so its length is the same
    // in both.
    const int last = lineCount() - 1;
    return plainLineStart(last) + m_text.size() - lineStart(last);
}

int TextBox::lineOfPlain(qsizetype offset) const
{
    const std::vector<qsizetype> &starts = plainLineStarts();
    return int(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
}

// In "a\r\nb" the positions 0, 1, 2, 3, 4 give 0, 1, 1, 2, 3. Positions outside the text are
// clamped to it.
qsizetype TextBox::toPlain(qsizetype position) const
{
    position = std::clamp<qsizetype>(position, 0, m_text.size());
    const int line = lineOf(position);
    // Between the CR and the LF of a break is still on the break.
    return plainLineStart(line) + std::min(position, lineEnd(line)) - lineStart(line);
}

// The way back from toPlain. In "a\r\nb" offset 1 gives 1 and offset 2 gives 3, so the result
// never falls between a CR and its LF.
qsizetype TextBox::fromPlain(qsizetype offset) const
{
    offset = std::clamp<qsizetype>(offset, 0, plainSize());
    const int line = lineOfPlain(offset);
    // The line break's one character stands where the break starts in text().
    return lineStart(line) + offset - plainLineStart(line);
}

QString TextBox::plainMid(qsizetype from, qsizetype to) const
{
    // A range given backwards counts as empty, and fromPlain clamps both ends to the text.
    const qsizetype a = fromPlain(from), b = fromPlain(std::max(from, to));
    return withLfBreaks(QStringView(m_text).mid(a, b - a));
}

void TextBox::changeText(qsizetype from, qsizetype count, const QString &with)
{
    // What a screen reader hears: the plain text of the lines the edit touches, from the line
    // before (a CR there may pair with a LF the edit brings), before and after the edit.
    const bool announce = TextBoxAccessible::listening();
    qsizetype rawFrom = 0, rawTo = 0, plainFrom = 0;
    QString before;
    if (announce) {
        // All of this is worked out with the old text and the old index, before the replacement
        // below changes either.
        const int first = std::max(0, lineOf(from) - 1), last = lineOf(from + count);
        rawFrom = lineStart(first);
        rawTo = last + 1 < lineCount() ? lineStart(last + 1) : m_text.size();
        plainFrom = plainLineStart(first);
        before = withLfBreaks(QStringView(m_text).mid(rawFrom, rawTo - rawFrom));
    }
    m_text.replace(from, count, with);
    // The order matters: reindex reads the new m_text, and the plain starts, which were still
    // needed for plainFrom above, are dropped once the line starts have moved.
    reindex(from, count, with.size());
    m_plainLineStarts.clear();
    if (announce) {
        // The edit lies between the two ends, so rawFrom stands and rawTo moves by the change in
        // length. Both texts then cover the same lines around the edit.
        rawTo += with.size() - count;
        announceTextChange(plainFrom, before,
                           withLfBreaks(QStringView(m_text).mid(rawFrom, rawTo - rawFrom)));
    }
}

void TextBox::announceTextChange(qsizetype offset, const QString &removed, const QString &inserted)
{
    qsizetype head = 0;
    const qsizetype shorter = std::min(removed.size(), inserted.size());
    while (head < shorter && removed[head] == inserted[head])
        ++head;
    qsizetype tail = 0;
    // The tail may not reach into the head. From "aa" to "aaa" the head takes both characters of
    // the shorter text, so the tail stays 0 and one "a" is told as inserted at 2. Without the
    // bound the lengths below would turn negative.
    while (tail < shorter - head &&
           removed[removed.size() - 1 - tail] == inserted[inserted.size() - 1 - tail])
        ++tail;
    const QString out = removed.mid(head, removed.size() - head - tail);
    const QString in = inserted.mid(head, inserted.size() - head - tail);
    const int at = int(offset + head);
    // The plain text can stay the same although the edit was real, as when a CR LF is replaced by
    // a LF.
    if (out.isEmpty() && in.isEmpty())
        return;
    if (out.isEmpty()) {
        QAccessibleTextInsertEvent e(this, at, in);
        TextBoxAccessible::tell(&e);
    } else if (in.isEmpty()) {
        QAccessibleTextRemoveEvent e(this, at, out);
        TextBoxAccessible::tell(&e);
    } else {
        QAccessibleTextUpdateEvent e(this, at, out, in);
        TextBoxAccessible::tell(&e);
    }
}

void TextBox::announceCursor()
{
    const qsizetype wasFrom = std::min(m_announcedCursor, m_announcedAnchor),
                    wasTo = std::max(m_announcedCursor, m_announcedAnchor);
    const bool moved = m_cursor != m_announcedCursor;
    // Kept up to date even when no one listens, so that the first event for a screen reader that
    // starts later is measured from the last state and not from an old one.
    m_announcedCursor = m_cursor;
    m_announcedAnchor = m_anchor;
    // Nothing is worked out for a text no screen reader reads.
    if (!TextBoxAccessible::listening())
        return;
    const qsizetype from = std::min(m_cursor, m_anchor), to = std::max(m_cursor, m_anchor);
    // Sent only if the range changed and there is or was a selection. Collapsing 2 to 5 onto 5 is
    // told as 5 to 5. A bare cursor going from 3 to 4 gets only the cursor event below.
    if ((from != to || wasFrom != wasTo) && (from != wasFrom || to != wasTo)) {
        QAccessibleTextSelectionEvent e(this, int(toPlain(from)), int(toPlain(to)));
        e.setCursorPosition(int(toPlain(m_cursor)));
        TextBoxAccessible::tell(&e);
    }
    if (moved) {
        QAccessibleTextCursorEvent e(this, int(toPlain(m_cursor)));
        TextBoxAccessible::tell(&e);
    }
}

// ---- layout

QTextLayout &TextBox::layout(int line) const
{
    // Layouts are made on demand and found by line number, so whatever changes the text, the font,
    // the wrap mode or the wrap width has to call forgetLayouts. The reference returned stays good
    // until then, since adding other lines doesn't move a layout held by pointer.
    auto it = m_layouts.find(line);
    if (it != m_layouts.end())
        return *it->second;
    const qsizetype start = lineStart(line);
    auto l =
        std::make_unique<QTextLayout>(m_text.mid(start, lineEnd(line) - start), font(), viewport());
    QTextOption option;
    option.setWrapMode(m_wrap == WidgetWidth ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                             : QTextOption::NoWrap);
    l->setTextOption(option);
    l->setCacheEnabled(true);
    l->beginLayout();
    // Rows are stacked from 0 within the line. Callers add the line's own place on the screen, and
    // lineHeight reads the total from the last row.
    qreal y = 0;
    for (;;) {
        QTextLine row = l->createLine();
        if (!row.isValid())
            break;
        row.setLeadingIncluded(true);
        if (m_wrap == WidgetWidth)
            row.setLineWidth(wrapWidth());
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    l->endLayout();
    // Only lines laid out so far count, so the horizontal range grows as wider lines come into
    // view.
    m_widest = std::max(m_widest, l->maximumWidth());
    return *m_layouts.emplace(line, std::move(l)).first->second;
}

void TextBox::forgetLayouts()
{
    // Ends the life of every reference that layout() gave out. m_widest is left alone: callers
    // that must measure afresh set it to 0 themselves, while after an edit it stays at the widest
    // seen.
    m_layouts.clear();
}

// Lays the line out if it isn't in the cache, so a loop over this function should stop after about
// a screen of lines, as the ones here do.
qreal TextBox::lineHeight(int line) const
{
    const QTextLayout &l = layout(line);
    const QTextLine last = l.lineAt(l.lineCount() - 1);
    return last.y() + last.height();
}

qreal TextBox::wrapWidth() const
{
    // At least 1, because a viewport narrower than its two margins would give a width of zero or
    // less.
    return std::max<qreal>(1, viewport()->width() - 2 * margin());
}

qreal TextBox::topOffset(int topLine) const
{
    // The margin stands above the first line only, as in a plain text box.
    return topLine == 0 ? margin() : 0;
}

int TextBox::lastTopLine() const
{
    const qreal room = viewport()->height();
    int top = lineCount() - 1;
    qreal used = lineHeight(top);
    while (top > 0) {
        const qreal h = lineHeight(top - 1);
        if (used + h + topOffset(top - 1) > room)
            break;
        used += h;
        --top;
    }
    return top;
}

int TextBox::visibleLineCount() const
{
    const int top = firstVisibleLine();
    const qreal room = viewport()->height();
    qreal y = topOffset(top);
    int n = 0;
    for (int line = top; line < lineCount(); ++line) {
        y += lineHeight(line);
        if (y > room)
            break;
        ++n;
    }
    // Counts whole lines only, but at least one, so that paging still moves when a single line is
    // taller than the viewport.
    return std::max(1, n);
}

void TextBox::updateScrollBars()
{
    QScrollBar *v = verticalScrollBar();
    // The vertical bar counts lines of the text, not pixels or wrapped rows. The range comes first
    // because it may pull the value down, and visibleLineCount starts from that value. Both calls
    // lay out lines and so may raise m_widest, which is read below.
    v->setRange(0, lastTopLine());
    v->setSingleStep(1);
    v->setPageStep(visibleLineCount());
    QScrollBar *h = horizontalScrollBar();
    const int overflow =
        m_wrap == NoWrap
            ? std::max(0, int(std::ceil(m_widest + 2 * margin())) - viewport()->width())
            : 0;
    h->setRange(0, overflow);
    h->setPageStep(viewport()->width());
    h->setSingleStep(std::max(1, fontMetrics().averageCharWidth()));
}

void TextBox::setTopLine(int line)
{
    // The scroll bar holds the value to its range, so callers may pass a line before the first or
    // past the last.
    verticalScrollBar()->setValue(line);
}

void TextBox::scrollContentsBy(int, int)
{
    // The vertical distance is in lines of differing height, so nothing is shifted by pixels. The
    // next paint reads both scroll bars anew.
    viewport()->update();
}

// ---- painting

void TextBox::paintEvent(QPaintEvent *e)
{
    // The cache is cut down here, before any layout is fetched, so no reference from layout() is
    // in use when the layouts go.
    if (m_layouts.size() > MaxLayouts)
        forgetLayouts();
    QPainter p(viewport());
    const QRect clip = e->rect();
    const int top = firstVisibleLine();
    const qreal x = margin() - horizontalScrollBar()->value();
    const qsizetype selStart = std::min(m_cursor, m_anchor), selEnd = std::max(m_cursor, m_anchor);
    const QPalette &pal = palette();
    p.setPen(pal.color(QPalette::Text));
    const bool drawCursor = m_cursorShown && hasFocus() && !m_readOnly;

    qreal y = topOffset(top);
    int painted = 0;
    // Laying out lines during the paint may raise this. The horizontal range is then widened after
    // the loop.
    const qreal widestBefore = m_widest;
    for (int line = top; line < lineCount() && y < viewport()->height(); ++line) {
        const QTextLayout &l = layout(line);
        const qreal h = lineHeight(line);
        // Lines outside the area to repaint are not drawn, but their heights still have to be
        // added to place the ones below.
        if (y + h >= clip.top() && y <= clip.bottom() + 1) {
            QList<QTextLayout::FormatRange> selections;
            const qsizetype start = lineStart(line), end = lineEnd(line);
            if (selStart < selEnd && selStart <= end && selEnd > start) {
                QTextLayout::FormatRange range;
                // Offsets for the layout count from the start of the line. With the line at 10 to
                // 15 and a selection of 12 to 20, the range starts at 2 and is 5 - 2 = 3 long. The
                // selected break is drawn separately below.
                range.start = int(std::max(selStart, start) - start);
                range.length = int(std::min(selEnd, end) - start) - range.start;
                range.format.setBackground(pal.brush(QPalette::Highlight));
                range.format.setForeground(pal.brush(QPalette::HighlightedText));
                selections << range;
            }
            l.draw(&p, QPointF(x, y), selections);
            // A selected line break shows as a blank's width of highlight, as in a text box.
            if (selStart <= end && selEnd > end && line + 1 < lineCount()) {
                const QTextLine last = l.lineAt(l.lineCount() - 1);
                p.fillRect(QRectF(x + last.naturalTextWidth(), y + last.y(),
                                  fontMetrics().horizontalAdvance(u' '), last.height()),
                           pal.brush(QPalette::Highlight));
            }
            if (drawCursor && m_cursor >= start && m_cursor <= end)
                l.drawCursor(&p, QPointF(x, y), int(m_cursor - start), 1);
            ++painted;
        }
        y += h;
    }
    m_linesPainted = painted;
    if (m_wrap == NoWrap && m_widest > widestBefore)
        updateScrollBars();
}

// ---- positions

qsizetype TextBox::positionAt(QPoint point) const
{
    const int top = firstVisibleLine();
    qreal y = topOffset(top);
    const qreal x = point.x() - margin() + horizontalScrollBar()->value();
    // A point in the margin above the text, or above the viewport, counts as on the first row of
    // the top line.
    if (point.y() < y)
        return lineStart(top) + layout(top).lineAt(0).xToCursor(x);
    int line = top;
    for (;; ++line) {
        const qreal h = lineHeight(line);
        // Stops at the line under the point, at the last line, or at the first one that runs past
        // the bottom of the viewport. A point far below thus costs no layouts beyond the screen.
        if (point.y() < y + h || line + 1 >= lineCount() || y + h > viewport()->height())
            break;
        y += h;
    }
    const QTextLayout &l = layout(line);
    int row = 0;
    // Takes the last row that starts at or above the point. With rows at 0, 20 and 40, a point 25
    // below the line's top is on the second.
    while (row + 1 < l.lineCount() && point.y() >= y + l.lineAt(row + 1).y())
        ++row;
    return lineStart(line) + l.lineAt(row).xToCursor(x);
}

void TextBox::ensureVisible(qsizetype position)
{
    const int line = lineOf(position);
    const int top = firstVisibleLine();
    if (line < top) {
        setTopLine(line);
        return;
    }
    const QTextLayout &l = layout(line);
    const QTextLine row = l.lineForTextPosition(int(position - lineStart(line)));
    // Only the cursor's row has to fit, not the whole line, which may be wrapped into more rows
    // than the viewport holds.
    const qreal rowBottom = row.isValid() ? row.y() + row.height() : lineHeight(line);
    const qreal room = viewport()->height();
    qreal y = topOffset(top);
    // Stops once the sum has passed the bottom, so a jump to the far end of a long text doesn't
    // lay out everything in between.
    for (int i = top; i < line && y <= room; ++i)
        y += lineHeight(i);
    if (y + rowBottom <= room)
        return;
    // The cursor's row at the bottom: as many lines above it as fit.
    int t = line;
    qreal used = rowBottom;
    while (t > 0 && used + lineHeight(t - 1) + topOffset(t - 1) <= room) {
        used += lineHeight(t - 1);
        --t;
    }
    setTopLine(t);
}

void TextBox::setCursorPosition(qsizetype position, bool keepAnchor)
{
    position = std::clamp<qsizetype>(position, 0, m_text.size());
    // Never between the CR and the LF of one line break.
    const int line = lineOf(position);
    if (position > lineEnd(line))
        position = lineEnd(line);
    m_cursor = position;
    if (!keepAnchor)
        m_anchor = position;
    // Ends the run of typing: characters typed after a move form a new undo step, even if the
    // cursor came back to the same place.
    m_typing = false;
    cursorChanged();
}

void TextBox::cursorChanged()
{
    // Expects the text, the layouts and the scroll range to be up to date, since it measures lines
    // and then sets the scroll bar, which would cut off a value beyond an old range.
    ensureCursorVisible();
    restartBlink();
    viewport()->update();
    announceCursor();
}

QString TextBox::selectedText() const
{
    const qsizetype a = std::min(m_cursor, m_anchor), b = std::max(m_cursor, m_anchor);
    return withLfBreaks(QStringView(m_text).mid(a, b - a));
}

// Within a line the layout steps over whole characters, so a surrogate pair is not split. At the
// line's end the step goes to the next line's start, which takes a CR LF as one: in "a\r\nb" it
// goes from 1 to 3. At the end of the text the position comes back unchanged, which callers use to
// see that there is nothing ahead.
qsizetype TextBox::nextPosition(qsizetype position) const
{
    const int line = lineOf(position);
    if (position >= lineEnd(line))
        return line + 1 < lineCount() ? lineStart(line + 1) : position;
    const int col = int(position - lineStart(line));
    return lineStart(line) + layout(line).nextCursorPosition(col);
}

// The mirror of nextPosition: from a line's start it goes to the end of the line before, ahead of
// its break, and at 0 it returns 0.
qsizetype TextBox::previousPosition(qsizetype position) const
{
    const int line = lineOf(position);
    if (position <= lineStart(line))
        return line > 0 ? lineEnd(line - 1) : position;
    const int col = int(position - lineStart(line));
    return lineStart(line) + layout(line).previousCursorPosition(col);
}

qsizetype TextBox::wordEnd(qsizetype position) const
{
    const int line = lineOf(position);
    // A layout knows one line only, so crossing the break is left to nextPosition, and a word step
    // from the line's end lands on the next line's start.
    if (position >= lineEnd(line))
        return nextPosition(position);
    const int col = int(position - lineStart(line));
    return lineStart(line) + layout(line).nextCursorPosition(col, QTextLayout::SkipWords);
}

qsizetype TextBox::wordStart(qsizetype position) const
{
    const int line = lineOf(position);
    if (position <= lineStart(line))
        return previousPosition(position);
    const int col = int(position - lineStart(line));
    return lineStart(line) + layout(line).previousCursorPosition(col, QTextLayout::SkipWords);
}

qsizetype TextBox::rowStart(qsizetype position) const
{
    const int line = lineOf(position);
    // The start of the wrapped row the cursor is on, which is the start of the line only for its
    // first row.
    const QTextLine row = layout(line).lineForTextPosition(int(position - lineStart(line)));
    return lineStart(line) + (row.isValid() ? row.textStart() : 0);
}

qsizetype TextBox::rowEnd(qsizetype position) const
{
    const int line = lineOf(position);
    const QTextLayout &l = layout(line);
    const QTextLine row = l.lineForTextPosition(int(position - lineStart(line)));
    if (!row.isValid() || row.lineNumber() + 1 >= l.lineCount())
        return lineEnd(line);
    // A wrapped row ends before the blank it broke at, so the cursor stays on that row.
    const qsizetype end = lineStart(line) + row.textStart() + row.textLength();
    // For a row "hello " of length 6 this gives offset 5. Offset 6 is already the start of the
    // next row, and the cursor would be shown there.
    return end > lineStart(line) + row.textStart() ? end - 1 : end;
}

qsizetype TextBox::verticalMove(qsizetype position, int rows)
{
    int line = lineOf(position);
    const int col = int(position - lineStart(line));
    int row = layout(line).lineForTextPosition(col).lineNumber();
    // The x to aim for is taken once and kept through a run of vertical moves, so going through a
    // short line doesn't lose the column. A negative value means not set. Edits, clicks and
    // sideways moves reset it.
    if (m_wantedX < 0)
        m_wantedX = layout(line).lineAt(row).cursorToX(col);
    const int step = rows > 0 ? 1 : -1;
    // k runs from 0 towards rows in either direction: for -2 it takes 0 and -1. Each step is one
    // wrapped row, passing into the next line or the one before where needed. Running out of rows
    // returns the end or the start of the text.
    for (int k = 0; k != rows; k += step) {
        if (step > 0) {
            if (row + 1 < layout(line).lineCount()) {
                ++row;
            } else if (line + 1 < lineCount()) {
                ++line;
                row = 0;
            } else {
                return lineEnd(line);
            }
        } else {
            if (row > 0) {
                --row;
            } else if (line > 0) {
                --line;
                row = layout(line).lineCount() - 1;
            } else {
                return 0;
            }
        }
    }
    return lineStart(line) + layout(line).lineAt(row).xToCursor(m_wantedX);
}

// ---- editing

void TextBox::replace(qsizetype from, qsizetype to, const QString &with, bool typing)
{
    // Made before the text changes, as it keeps the removed characters with their own line breaks
    // and the cursor and anchor that undo brings back.
    Edit edit{from, m_text.mid(from, to - from), with, m_cursor, m_anchor};
    changeText(from, to - from, with);
    // Typed characters join the last edit when both only insert and the new one starts where the
    // last ended. After "a" at 5, a "b" at 6 fits since 5 + 1 = 6, and one undo takes back "ab".
    const bool joins = typing && m_typing && !m_undo.empty() && edit.removed.isEmpty() &&
                       m_undo.back().removed.isEmpty() &&
                       m_undo.back().position + m_undo.back().inserted.size() == from;
    if (joins)
        m_undo.back().inserted += with;
    else
        m_undo.push_back(std::move(edit));
    // The undone edits hold positions in a text that this edit has just changed.
    m_redo.clear();
    m_cursor = m_anchor = from + with.size();
    m_wantedX = -1;
    m_typing = typing;
    // The cached layouts still show the old text. They go before updateScrollBars measures lines,
    // and the range must be right before cursorChanged scrolls to the cursor.
    forgetLayouts();
    updateScrollBars();
    cursorChanged();
}

void TextBox::apply(const Edit &edit, bool undoing)
{
    // One path serves both directions: undoing takes out what was inserted and puts back what was
    // removed, redoing the reverse. The undo and redo lists are left to the callers.
    const QString &out = undoing ? edit.inserted : edit.removed;
    const QString &in = undoing ? edit.removed : edit.inserted;
    changeText(edit.position, out.size(), in);
    if (undoing) {
        m_cursor = edit.cursorBefore;
        m_anchor = edit.anchorBefore;
    } else {
        m_cursor = m_anchor = edit.position + in.size();
    }
    m_wantedX = -1;
    m_typing = false;
    forgetLayouts();
    updateScrollBars();
    cursorChanged();
}

void TextBox::insertPlainText(const QString &text)
{
    if (m_readOnly)
        return;
    const qsizetype a = std::min(m_cursor, m_anchor), b = std::max(m_cursor, m_anchor);
    // Only a single UTF-16 unit put in without a selection counts as typing. Longer text, or text
    // that replaces a selection, is an undo step of its own.
    replace(a, b, text, a == b && text.size() == 1);
}

void TextBox::deleteSelection()
{
    const qsizetype a = std::min(m_cursor, m_anchor), b = std::max(m_cursor, m_anchor);
    if (a != b)
        replace(a, b, QString(), false);
}

void TextBox::undo()
{
    if (m_readOnly || m_undo.empty())
        return;
    // The edit is taken off its list first and goes on the other one after it is applied. It runs
    // through apply, as replace would record a new edit and clear m_redo.
    Edit edit = std::move(m_undo.back());
    m_undo.pop_back();
    apply(edit, true);
    m_redo.push_back(std::move(edit));
}

void TextBox::redo()
{
    if (m_readOnly || m_redo.empty())
        return;
    Edit edit = std::move(m_redo.back());
    m_redo.pop_back();
    apply(edit, false);
    m_undo.push_back(std::move(edit));
}

void TextBox::selectAll()
{
    // The cursor is set directly, not through setCursorPosition, so the view stays where it is and
    // doesn't jump to the end of the text.
    m_anchor = 0;
    m_cursor = m_text.size();
    m_typing = false;
    restartBlink();
    viewport()->update();
    announceCursor();
}

void TextBox::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void TextBox::cut()
{
    if (m_readOnly || !hasSelection())
        return;
    copy();
    deleteSelection();
}

void TextBox::paste()
{
    if (m_readOnly)
        return;
    const QString text = QGuiApplication::clipboard()->text();
    // An empty insertion would still delete the selection, so a clipboard without text leaves the
    // box as it is.
    if (!text.isEmpty())
        insertPlainText(text);
}

// ---- keys and mouse

bool TextBox::moveCursor(QKeyEvent *e)
{
    struct Move
    {
        QKeySequence::StandardKey move, select;
    };
    // The order is part of the code below: the switch goes by index, 4 and 5 are the vertical
    // moves, and 10 and up the page moves. A row put in between would shift them all.
    static const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage},
    };
    for (std::size_t i = 0; i < std::size(moves); ++i) {
        // The anchor stays in place only for the selecting form of a key. The plain form drops the
        // selection.
        const bool select = e->matches(moves[i].select);
        if (!select && !e->matches(moves[i].move))
            continue;
        const bool vertical = i >= 4 && i < 6;
        const bool page = i >= 10;
        if (!vertical && !page)
            m_wantedX = -1;
        qsizetype to = m_cursor;
        switch (i) {
        case 0:
            to = nextPosition(m_cursor);
            break;
        case 1:
            to = previousPosition(m_cursor);
            break;
        case 2:
            to = wordEnd(m_cursor);
            break;
        case 3:
            to = wordStart(m_cursor);
            break;
        case 4:
            to = verticalMove(m_cursor, 1);
            break;
        case 5:
            to = verticalMove(m_cursor, -1);
            break;
        case 6:
            to = rowStart(m_cursor);
            break;
        case 7:
            to = rowEnd(m_cursor);
            break;
        case 8:
            to = 0;
            break;
        case 9:
            to = m_text.size();
            break;
        case 10:
        case 11: {
            // Both are read before anything scrolls. The view and the cursor then move on by the
            // same count, and setCursorPosition scrolls once more if the cursor would still be out
            // of sight.
            const int rows = visibleLineCount();
            const int top = firstVisibleLine();
            to = verticalMove(m_cursor, i == 10 ? rows : -rows);
            setTopLine(i == 10 ? top + rows : top - rows);
            break;
        }
        }
        const qreal wantedX = m_wantedX;
        setCursorPosition(to, select);
        m_wantedX = wantedX;
        return true;
    }
    return false;
}

bool TextBox::event(QEvent *e)
{
    if (e->type() == QEvent::KeyPress && !m_tabChangesFocus) {
        auto *k = static_cast<QKeyEvent *>(e);
        // Caught here because QWidget's own event handling would use these keys to move the focus
        // before keyPressEvent saw them.
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
            !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(k);
            return true;
        }
    }
    if (e->type() == QEvent::ShortcutOverride) {
        // The keys a text box takes for itself are not the window's shortcuts.
        auto *k = static_cast<QKeyEvent *>(e);
        static const QKeySequence::StandardKey own[] = {QKeySequence::Copy,
                                                        QKeySequence::Cut,
                                                        QKeySequence::Paste,
                                                        QKeySequence::Undo,
                                                        QKeySequence::Redo,
                                                        QKeySequence::SelectAll,
                                                        QKeySequence::Delete,
                                                        QKeySequence::MoveToStartOfDocument,
                                                        QKeySequence::MoveToEndOfDocument};
        const bool plainText =
            !k->text().isEmpty() && k->text().at(0).isPrint() &&
            !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        // Printable keys are claimed only when they would be typed, so a read-only box leaves them
        // to the window's shortcuts. The standard keys below are claimed either way.
        bool taken = plainText && !m_readOnly;
        for (QKeySequence::StandardKey key : own)
            taken = taken || k->matches(key);
        if (taken) {
            // Accepting the override makes Qt deliver the key as an ordinary key press and not as
            // a shortcut.
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void TextBox::keyPressEvent(QKeyEvent *e)
{
    if (moveCursor(e))
        return;
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (e->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    // Moving, selecting and copying are done above, as they work in a read-only box too.
    // Everything else is ignored, so that the parent can use the key.
    if (m_readOnly) {
        e->ignore();
        return;
    }
    if (e->matches(QKeySequence::Cut)) {
        cut();
    } else if (e->matches(QKeySequence::Paste)) {
        paste();
    } else if (e->matches(QKeySequence::Undo)) {
        undo();
    } else if (e->matches(QKeySequence::Redo)) {
        redo();
    } else if (e->key() == Qt::Key_Backspace && !(e->modifiers() & ~Qt::ShiftModifier)) {
        // Without a selection, one is made back to the previous position and then deleted, so a CR
        // LF goes in one stroke. At the start of the text both ends are equal and deleteSelection
        // does nothing.
        if (!hasSelection())
            m_anchor = previousPosition(m_cursor);
        deleteSelection();
    } else if (e->matches(QKeySequence::Delete)) {
        if (!hasSelection())
            m_anchor = nextPosition(m_cursor);
        deleteSelection();
    } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        insertPlainText(QStringLiteral("\n"));
    } else if (e->key() == Qt::Key_Tab && !m_tabChangesFocus) {
        insertPlainText(QStringLiteral("\t"));
    } else if (!e->text().isEmpty() && e->text().at(0).isPrint() &&
               !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        insertPlainText(e->text());
    } else {
        e->ignore();
    }
}

void TextBox::inputMethodEvent(QInputMethodEvent *e)
{
    // Committed text takes the same path as typed text, so it replaces the selection and can be
    // undone.
    if (!m_readOnly && !e->commitString().isEmpty())
        insertPlainText(e->commitString());
    e->accept();
}

QRectF TextBox::positionRectangle(qsizetype position, bool character) const
{
    const int line = lineOf(position);
    const int top = firstVisibleLine();
    // An empty rectangle means the position is off the screen. The loop below also gives up once
    // it is past the bottom, so a distant position costs no more than a screen of layouts.
    if (line < top)
        return QRectF();
    qreal y = topOffset(top);
    for (int i = top; i < line; ++i) {
        y += lineHeight(i);
        if (y > viewport()->height())
            return QRectF();
    }
    const QTextLayout &l = layout(line);
    const int col = int(position - lineStart(line));
    const QTextLine row = l.lineForTextPosition(col);
    if (!row.isValid())
        return QRectF();
    const qreal left = margin() - horizontalScrollBar()->value();
    qreal x = row.cursorToX(col), width = 1;
    if (character) {
        // A character on the row spans to the next; a line break, a blank's width.
        const bool onRow = col < row.textStart() + row.textLength() && position < lineEnd(line);
        const qreal next =
            onRow ? row.cursorToX(col + 1) : x + fontMetrics().horizontalAdvance(u' ');
        // In right-to-left text the next position lies to the left, so the width is taken without
        // sign and the left edge is the smaller of the two.
        width = std::abs(next - x);
        x = std::min(x, next);
    }
    return QRectF(left + x, y + row.y(), width, row.height());
}

QVariant TextBox::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const int line = lineOf(m_cursor);
    switch (query) {
    case Qt::ImEnabled:
        return !m_readOnly;
    case Qt::ImCursorRectangle:
        // The rectangle is relative to the viewport, while the input method expects it relative to
        // the widget.
        return cursorRectangle().translated(viewport()->geometry().topLeft());
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return int(m_cursor - lineStart(line));
    case Qt::ImAnchorPosition:
        // The input method sees the cursor's line as its whole text, so an anchor on another line
        // is moved to the near end of this one: on a line from 10 to 20, an anchor at 3 is
        // reported as 0.
        return int(std::clamp(m_anchor, lineStart(line), lineEnd(line)) - lineStart(line));
    case Qt::ImSurroundingText:
        return lineText(line);
    case Qt::ImCurrentSelection:
        return selectedText();
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void TextBox::mousePressEvent(QMouseEvent *e)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (e->button() == Qt::MiddleButton && !m_readOnly && clipboard->supportsSelection()) {
        // The X11 way: the middle button pastes what was last selected anywhere.
        const QString selected = clipboard->text(QClipboard::Selection);
        // The click moves the cursor first and drops any selection, so the pasted text goes in at
        // the mouse and replaces nothing.
        setCursorPosition(positionAt(e->position().toPoint()));
        if (!selected.isEmpty())
            insertPlainText(selected);
        return;
    }
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    m_wantedX = -1;
    setCursorPosition(positionAt(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
    m_selecting = true;
}

void TextBox::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_selecting || !(e->buttons() & Qt::LeftButton))
        return;
    // Dragging past the top or the bottom scrolls a line at a time.
    QPoint at = e->position().toPoint();
    if (at.y() < 0) {
        setTopLine(firstVisibleLine() - 1);
        // The point is brought back to the edge, so that the selection follows the line just
        // scrolled into view.
        at.setY(0);
    } else if (at.y() >= viewport()->height()) {
        setTopLine(firstVisibleLine() + 1);
        at.setY(viewport()->height() - 1);
    }
    // Set directly so that the anchor stays where the drag began and the view isn't scrolled again
    // to fit the line under the mouse.
    m_cursor = positionAt(at);
    restartBlink();
    viewport()->update();
    announceCursor();
}

void TextBox::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    m_selecting = false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Handed over once, when the button is released, and not with each move of the drag. Only
    // platforms with a separate selection clipboard take part.
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void TextBox::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const qsizetype at = positionAt(e->position().toPoint());
    const int line = lineOf(at);
    const QString text = m_text.mid(lineStart(line), lineEnd(line) - lineStart(line));
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(int(at - lineStart(line)));
    qsizetype start = at, end = at;
    // In "foo bar" a click at 5 is inside a word: the boundary before is 4, the one after 7, and
    // "bar" is selected. At 4 a word starts, so the start stays there. At a boundary where no item
    // starts, both ends stay at the click and nothing is selected.
    if (!words.isAtBoundary() || (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
        const qsizetype here = words.position();
        if (!(words.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
            words.toPreviousBoundary();
        start = lineStart(line) + words.position();
        words.setPosition(int(here));
        words.toNextBoundary();
        // The finder reports -1 when there is no further boundary, and the word then runs to the
        // end of the line.
        end = lineStart(line) + (words.position() < 0 ? text.size() : words.position());
    }
    m_anchor = start;
    m_cursor = end;
    // Moving the mouse with the button still down must not change the selected word.
    m_selecting = false;
    restartBlink();
    viewport()->update();
    announceCursor();
}

void TextBox::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu menu(this);
    auto add = [&](const QString &text, QKeySequence::StandardKey key, bool enabled,
                   auto &&action) {
        QAction *a = menu.addAction(text, this, action);
        // Shows the key beside the entry. The key press itself is handled in keyPressEvent.
        a->setShortcut(key);
        a->setEnabled(enabled);
    };
    if (!m_readOnly) {
        add(tr("&Undo"), QKeySequence::Undo, !m_undo.empty(), [this] { undo(); });
        add(tr("&Redo"), QKeySequence::Redo, !m_redo.empty(), [this] { redo(); });
        menu.addSeparator();
        add(tr("Cu&t"), QKeySequence::Cut, hasSelection(), [this] { cut(); });
    }
    add(tr("&Copy"), QKeySequence::Copy, hasSelection(), [this] { copy(); });
    if (!m_readOnly) {
        add(tr("&Paste"), QKeySequence::Paste, !QGuiApplication::clipboard()->text().isEmpty(),
            [this] { paste(); });
        add(tr("Delete"), QKeySequence::Delete, hasSelection(), [this] { deleteSelection(); });
    }
    menu.addSeparator();
    add(tr("Select All"), QKeySequence::SelectAll, !m_text.isEmpty(), [this] { selectAll(); });
    menu.exec(e->globalPos());
}

// ---- the cursor's blink, focus, font

void TextBox::restartBlink()
{
    m_cursorShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // The flash time covers one full cycle, so each half, shown and hidden, gets half of it: 1000
    // ms gives 500 each. With a time of zero or less the timer stays off and the cursor is shown
    // steadily.
    if (hasFocus() && flash > 0)
        m_blink.start(flash / 2, this);
    else
        m_blink.stop();
}

void TextBox::timerEvent(QTimerEvent *e)
{
    if (e->timerId() != m_blink.timerId()) {
        QAbstractScrollArea::timerEvent(e);
        return;
    }
    m_cursorShown = !m_cursorShown;
    viewport()->update();
}

void TextBox::focusInEvent(QFocusEvent *e)
{
    restartBlink();
    viewport()->update();
    QAbstractScrollArea::focusInEvent(e);
}

void TextBox::focusOutEvent(QFocusEvent *e)
{
    m_blink.stop();
    m_cursorShown = false;
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(e);
}

void TextBox::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::FontChange) {
        // The old width was measured in the old font and could leave the horizontal range too
        // wide.
        m_widest = 0;
        forgetLayouts();
        updateScrollBars();
        viewport()->update();
    }
    QAbstractScrollArea::changeEvent(e);
}

void TextBox::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    // Without wrapping the layouts don't depend on the width and can stay. The scroll bars are
    // updated either way, since a new height changes how many lines fit.
    if (m_wrap == WidgetWidth)
        forgetLayouts();
    updateScrollBars();
}

} // namespace bom
