/*
 * Draws the label's text with its own QTextLayout, wrapping at word boundaries or, inside a word
 * wider than the line, anywhere, and lets the user select and copy that text. heightForWidth,
 * paintEvent and positionAt all go through layOut, so the measured height, the drawn lines and the
 * hit-testing use the same line breaks. A selection is a pair of character indices into text(),
 * tied to the text it was made in through m_selectedIn. Mouse, keyboard and context menu all
 * change it through select, which repaints. heightForWidth keeps the last inner width, text and
 * height, and changeEvent drops the kept width when the font changes.
 */
#include "sender/WrappingLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

WrappingLabel::WrappingLabel(QWidget* parent)
    : QLabel(parent)
{
    // The layout asks the height for the width it gives (the label's own wrapping is not used).
    setWordWrap(true);
}

void WrappingLabel::setSelectable(bool selectable)
{
    m_selectable = selectable;
    // Click focus lets a click give the label focus, so Ctrl+C and Select All reach keyPressEvent;
    // without selection the label takes no focus.
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
}

QString WrappingLabel::selectedText() const
{
    // hasSelection also checks that the text is the one the selection was made in, so old indices
    // are never applied to a new text.
    if (!hasSelection())
        return {};
    // The anchor may lie after the position when the drag went leftwards: anchor 9 and position 3
    // give mid(3, 6).
    const int from = std::min(m_anchor, m_position);
    const int to = std::max(m_anchor, m_position);
    return text().mid(from, to - from);
}

bool WrappingLabel::hasSelection() const
{
    // A selection is of the text it was made in: a new line of the run drops it.
    return m_selectable && m_anchor != m_position && text() == m_selectedIn;
}

void WrappingLabel::select(int anchor, int position)
{
    // Recording the current text ties the new selection to it; update repaints the highlight.
    m_selectedIn = text();
    m_anchor = anchor;
    m_position = position;
    update();
}

qreal WrappingLabel::layOut(QTextLayout& layout, int width) const
{
    // Line breaks of the text stay line breaks.
    QString shown = text();
    // One character is replaced by one, so indices into text() stay the same as positions in the
    // layout, which selection and positionAt rely on.
    shown.replace(u'\n', QChar::LineSeparator);
    layout.setText(shown);
    layout.setFont(font());
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    // Breaks at blanks where it can, and inside a word only when that word alone is wider than the
    // line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A width of zero or less, as when margins exceed the widget, still gives each line a
        // positive width. Lines stack downwards from 0 and the height is their sum.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

int WrappingLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    // A new layout is made only when the inner width or the text differs from the last request.
    if (inner != m_hfwWidth || text() != m_hfwText) {
        QTextLayout layout;
        // Rounded up so a fractional height such as 33.4 becomes 34 and the last line is not cut
        // off.
        m_hfwHeight = int(std::ceil(layOut(layout, inner)));
        m_hfwWidth = inner;
        m_hfwText = text();
    }
    return m_hfwHeight + margins.top() + margins.bottom();
}

QSize WrappingLabel::sizeHint() const
{
    // As wide as the longest of its lines unwrapped, but the width is the window's to give.
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& line : text().split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // Capped at 80 average characters: a widest line of 1200 px with an average character of 7 px
    // gives 560 px plus the side margins.
    const int width =
        std::min(widest, metrics.averageCharWidth() * 80) + contentsMargins().left() + contentsMargins().right();
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    // One average character wide and one line tall; the real height for a given width comes from
    // heightForWidth.
    const int width = metrics.averageCharWidth() + contentsMargins().left() + contentsMargins().right();
    return {width, metrics.height() + contentsMargins().top() + contentsMargins().bottom()};
}

void WrappingLabel::paintEvent(QPaintEvent*)
{
    const QRect inside = contentsRect();
    QTextLayout layout;
    layOut(layout, inside.width());
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    QList<QTextLayout::FormatRange> selection;
    if (hasSelection()) {
        QTextLayout::FormatRange range;
        range.start = std::min(m_anchor, m_position);
        // abs keeps the length positive whichever end the anchor is on.
        range.length = std::abs(m_position - m_anchor);
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selection << range;
    }
    // Drawn from the top-left of the contents rectangle, the same origin positionAt subtracts from
    // the point.
    layout.draw(&painter, inside.topLeft(), selection);
}

int WrappingLabel::positionAt(const QPoint& point) const
{
    const QRect inside = contentsRect();
    QTextLayout layout;
    layOut(layout, inside.width());
    const QPointF at = point - inside.topLeft();
    // Empty text gives no lines; a point above the text maps to the start.
    if (layout.lineCount() == 0 || at.y() < 0)
        return 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // The first line whose bottom lies below the point takes it, and xToCursor turns the x
        // offset into a character index within that line.
        if (at.y() < line.y() + line.height())
            return line.xToCursor(at.x());
    }
    // A point below the last line maps to the end of the text.
    return int(text().size());
}

void WrappingLabel::mousePressEvent(QMouseEvent* event)
{
    if (!m_selectable || event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    const int at = positionAt(event->position().toPoint());
    // Anchor and position at the same index make an empty selection that a drag then extends.
    select(at, at);
}

void WrappingLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selectable || !(event->buttons() & Qt::LeftButton)) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    // The anchor stays where the press put it; only the moving end follows the mouse while the
    // left button is held.
    select(m_anchor, positionAt(event->position().toPoint()));
}

void WrappingLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_selectable) {
        QLabel::mouseDoubleClickEvent(event);
        return;
    }
    // A double-click selects the whole text, not a single word.
    select(0, int(text().size()));
}

void WrappingLabel::keyPressEvent(QKeyEvent* event)
{
    // Copy and Select All are taken only when selectable; otherwise the key goes on to QLabel.
    if (m_selectable && event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (m_selectable && event->matches(QKeySequence::SelectAll)) {
        select(0, int(text().size()));
        return;
    }
    QLabel::keyPressEvent(event);
}

void WrappingLabel::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_selectable) {
        QLabel::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("&Copy"), this, &WrappingLabel::copySelection);
    // Copy is greyed out when there is no valid selection, including one made in an earlier text.
    copy->setEnabled(hasSelection());
    menu.addAction(tr("Select All"), this, [this] { select(0, int(text().size())); });
    menu.exec(event->globalPos());
}

void WrappingLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        m_hfwWidth = -1;
}

void WrappingLabel::copySelection() const
{
    // Without a valid selection the clipboard is left as it is.
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText());
}
