#pragma once

#include <QLabel>

class QTextLayout;

// A status line of the sender's window: its text wraps at the blanks and, inside a word too long
// for the line (an address, a server's unbroken token), anywhere, so the whole text is shown at
// whatever width the window gives it; the layout asks for the height that takes. A QLabel wraps
// only at the blanks and cuts such a word at its edge.
class WrappingLabel : public QLabel
{
    Q_OBJECT

public:
    explicit WrappingLabel(QWidget* parent = nullptr);

    // The text can be selected with the mouse and copied (Ctrl+C, the context menu).
    void setSelectable(bool selectable);
    QString selectedText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Lays the text out `width` wide; its height.
    qreal layOut(QTextLayout& layout, int width) const;
    int positionAt(const QPoint& point) const;
    bool hasSelection() const;
    void select(int anchor, int position);
    void copySelection() const;

    bool m_selectable = false;
    int m_anchor = 0;
    int m_position = 0;
    QString m_selectedIn;
    // The last height asked for, kept: the layout asks often for the same text and width.
    mutable QString m_hfwText;
    mutable int m_hfwWidth = -1;
    mutable int m_hfwHeight = 0;
};
