/*
 * A widget that paints one pixmap, m_shown, at its top left corner and swaps it among the normal,
 * pressed and hover pictures as the mouse events arrive. setCaptionPictures draws all three with
 * drawCaption at twice the resolution and sizes the widget to fit the caption. The surface
 * background is copied from the container at show, focus change and setBackColor. Key events only
 * raise signals and are ignored, so the window sees them too, which DialogKeys needs.
 */
#include "common/widgets/CustomButton.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

CustomButton::CustomButton(QWidget* parent)
    : QWidget(parent)
{
    // Strong focus lets Tab and clicks give the button focus; the dialog keys press the focused
    // button.
    setFocusPolicy(Qt::StrongFocus);
    // Tracking sends move events with no button held, which the hover picture needs.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
    emit StatusChanged(0);
}

CustomButton::CustomButton(const QString& caption, QWidget* parent, QSize size)
    : CustomButton(parent)
{
    setCaptionPictures(caption, size);
}

QPixmap CustomButton::picture()
{
    // Reading the picture sizes the control to the image element, as the container does on save.
    if (!m_shown.isNull())
        resize(m_shown.deviceIndependentSize().toSize());
    return m_shown;
}

void CustomButton::setPicture(const QPixmap& picture)
{
    m_picture = picture;
    // A null picture sets mode 0, any other sets 1.
    m_buttonMode = picture.isNull() ? 0 : 1;
    showImage(picture);
    // sizeHint derives from m_picture, so layouts must ask again.
    updateGeometry();
}

bool CustomButton::setButtonMode(int mode, QString* error, quint32* errorNumber)
{
    // The mode stays as it was on a bad value; each error output is filled only when its pointer
    // is given.
    if (mode != 0 && mode != 1) {
        if (error)
            *error = QString::fromLatin1(invalidButtonModeText);
        if (errorNumber)
            *errorNumber = invalidButtonModeError;
        return false;
    }
    m_buttonMode = mode;
    return true;
}

QColor CustomButton::backColor() const
{
    return palette().color(backgroundRole());
}

void CustomButton::setBackColor(const QColor& colour)
{
    // The colour is only kept for heldBackColor; backColor reads the palette, which the next line
    // fills from the container.
    m_heldBackColor = colour;
    useContainerBackground();
}

void CustomButton::useContainerBackground()
{
    // The surface always takes its container's background, whatever colour was given.
    QPalette pal = palette();
    const QWidget* container = parentWidget();
    // Without a parent the surface takes the default grey.
    pal.setColor(backgroundRole(),
                 container ? container->palette().color(container->backgroundRole()) : QColor(defaultBackground));
    setPalette(pal);
    update();
}

namespace {

QFont captionFont(QSize size)
{
    QFont font = QGuiApplication::font();
    // Half the height minus one, held between 9 and 13: height 30 gives 14, clamped to 13; height
    // 16 gives 7, raised to 9.
    font.setPixelSize(qMax(9, qMin(13, size.height() / 2 - 1)));
    return font;
}

QString shownCaption(QString caption)
{
    // Every '&' goes: "&Save" shows as "Save" and "A&&B" as "AB".
    return caption.remove(QLatin1Char('&'));
}

} // namespace

QPixmap CustomButton::drawCaption(const QString& caption, QSize size, int state)
{
    const qreal ratio = 2.0; // sharp on high-density screens too
    // Twice the device pixels with a device pixel ratio of 2 keeps the logical size equal to size.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The 1-pixel inset keeps the 1-pixel border inside the pixmap.
    const QRectF box = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(1, 1, -1, -1);

    QColor top(250, 250, 250);
    QColor bottom(205, 210, 220);
    QColor border(120, 128, 140);
    // State 1 darkens the face, 2 gives a blue border, and any other value draws the normal face.
    if (state == 1) {
        top = QColor(190, 196, 206);
        bottom = QColor(228, 230, 234);
        border = QColor(70, 78, 90);
    } else if (state == 2) {
        top = QColor(255, 255, 255);
        bottom = QColor(214, 226, 244);
        border = QColor(60, 110, 180);
    }
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    p.setPen(QPen(border, 1));
    p.setBrush(gradient);
    p.drawRoundedRect(box, 4, 4);

    p.setFont(captionFont(size));
    p.setPen(QColor(20, 20, 20));
    // The pressed caption shifts one pixel down and right, so it looks pushed in.
    const QRectF textBox = state == 1 ? box.translated(1, 1) : box;
    p.drawText(textBox, Qt::AlignCenter | Qt::TextSingleLine, shownCaption(caption));
    return pixmap;
}

void CustomButton::setCaptionPictures(const QString& caption, QSize size)
{
    m_caption = caption;
    setAccessibleName(shownCaption(caption));
    // A caption wider than the size asked for widens the button rather than being cut off.
    const int needed = QFontMetrics(captionFont(size)).horizontalAdvance(shownCaption(caption)) + 12;
    size.setWidth(qMax(size.width(), needed));
    // The pressed and hover pictures go in first, because setPicture shows its picture at once and
    // sets ButtonMode to 1.
    setSelPicture(drawCaption(caption, size, 1));
    setOverPicture(drawCaption(caption, size, 2));
    setPicture(drawCaption(caption, size, 0));
    resize(size);
}

QSize CustomButton::sizeHint() const
{
    if (!m_picture.isNull())
        return m_picture.deviceIndependentSize().toSize();
    // With no picture, the constructor's default caption size.
    return QSize(48, 30);
}

bool CustomButton::overImage(const QPointF& pos) const
{
    // With a picture, only its logical rectangle from the top left is live, so a widget larger
    // than the picture has a dead area that ignores presses.
    const QRectF image = m_picture.isNull() ? QRectF(rect()) : QRectF(QPointF(0, 0), m_picture.deviceIndependentSize());
    return image.contains(pos);
}

void CustomButton::showImage(const QPixmap& picture)
{
    m_shown = picture;
    update();
}

void CustomButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!m_shown.isNull())
        p.drawPixmap(QPoint(0, 0), m_shown);
    // The picture draws no focus of its own; without a mark a keyboard user cannot see where Tab went.
    if (hasFocus()) {
        const QRect face = m_shown.isNull() ? rect() : QRect(QPoint(0, 0), m_shown.deviceIndependentSize().toSize());
        p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        // The inset keeps the dotted line inside the drawn border, and intersecting with rect()
        // keeps it on the widget.
        p.drawRect(face.intersected(rect()).adjusted(2, 2, -3, -3));
    }
}

void CustomButton::mousePressEvent(QMouseEvent* event)
{
    // A press off the picture changes nothing and sets no flag.
    if (!overImage(event->position()))
        return;
    m_pressedOverImage = true;
    showImage(m_selPicture); // an empty image when there is no pressed picture
    emit MouseDown(event->button(), event->modifiers(), event->position());
}

void CustomButton::mouseReleaseEvent(QMouseEvent* event)
{
    // The flag is read before it is cleared, so every release ends the press, wherever it happens.
    const bool wasPressed = m_pressedOverImage;
    m_pressedOverImage = false;
    // Letting go off the picture restores it with no MouseUp or Click, so dragging away cancels a
    // click.
    if (!overImage(event->position())) {
        showImage(m_picture);
        return;
    }
    showImage(m_picture);
    emit MouseUp(event->button(), event->modifiers(), event->position());
    // Click needs a press that began over the picture and the left button.
    if (wasPressed && event->button() == Qt::LeftButton)
        emit Click();
}

void CustomButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The picture swallows its own double click: the first click already raised Click.
    if (overImage(event->position())) {
        // The press flag is not set here, so the release after a double click gives MouseUp but no
        // second Click.
        showImage(m_selPicture);
        emit MouseDown(event->button(), event->modifiers(), event->position());
        return;
    }
    // DblClick is raised only off the picture.
    emit DblClick();
}

void CustomButton::mouseMoveEvent(QMouseEvent* event)
{
    if (overImage(event->position())) {
        // The hover picture waits while a press is held; once shown it stays until a release puts
        // the normal picture back.
        if (!m_overPicture.isNull() && !m_pressedOverImage)
            showImage(m_overPicture);
        return;
    }
    // Move signals are raised only off the picture.
    emit MouseMove(event->buttons(), event->modifiers(), event->position());
}

void CustomButton::keyPressEvent(QKeyEvent* event)
{
    // Keys raise events only; no key clicks the button (windows give their own Alt shortcuts).
    emit KeyDown(event->key(), event->modifiers());
    // KeyPress is raised only for keys that produce text.
    if (!event->text().isEmpty())
        emit KeyPress(event->text());
    event->ignore(); // the window's own key handler sees the key as well
}

void CustomButton::keyReleaseEvent(QKeyEvent* event)
{
    emit KeyUp(event->key(), event->modifiers());
    event->ignore();
}

void CustomButton::focusInEvent(QFocusEvent* event)
{
    // The container's palette may have changed since the last time, so it is copied again.
    useContainerBackground();
    QWidget::focusInEvent(event);
}

void CustomButton::focusOutEvent(QFocusEvent* event)
{
    useContainerBackground();
    QWidget::focusOutEvent(event);
}

void CustomButton::showEvent(QShowEvent* event)
{
    useContainerBackground();
    QWidget::showEvent(event);
}
