#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

// The picture button of the windows and of sender's Stop button. It shows one picture at a time
// at its top left corner: the normal picture at rest, the pressed one while a mouse button is held
// over it, the hover one (when it has one) after the mouse moved over it, until the next release.
// It shows no text of its own: a caption given to it is drawn into its pictures.
class CustomButton : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int ButtonMode READ buttonMode)
    Q_PROPERTY(QColor BackColor READ backColor WRITE setBackColor)

public:
    // The error that ButtonMode reports for a value other than 0 and 1.
    static constexpr quint32 invalidButtonModeError = 0x80047D71u;
    static inline const char* const invalidButtonModeText = "Invalid ButtonMode value (0 or 1 only)";

    // The windows' grey, the background of every placed button (220, 220, 220).
    static constexpr QRgb defaultBackground = qRgb(220, 220, 220);

    explicit CustomButton(QWidget* parent = nullptr);
    // A button whose normal, pressed and hover pictures are drawn from the caption.
    explicit CustomButton(const QString& caption, QWidget* parent = nullptr, QSize size = QSize(48, 30));

    // Normal picture: setting it shows it and sets ButtonMode to 1 (0 for a null picture).
    // Reading it also sizes the control to the picture.
    QPixmap picture();
    void setPicture(const QPixmap& picture);
    QPixmap selPicture() const { return m_selPicture; }
    void setSelPicture(const QPixmap& picture) { m_selPicture = picture; }
    QPixmap overPicture() const { return m_overPicture; }
    void setOverPicture(const QPixmap& picture) { m_overPicture = picture; }
    // The picture shown now (null when the state has none).
    QPixmap shownPicture() const { return m_shown; }

    int buttonMode() const { return m_buttonMode; }
    // 0 or 1; any other value changes nothing and reports the error above.
    [[nodiscard]] bool setButtonMode(int mode, QString* error = nullptr, quint32* errorNumber = nullptr);

    // The held value is kept, but the surface keeps the background of its container.
    QColor backColor() const;
    void setBackColor(const QColor& colour);
    QColor heldBackColor() const { return m_heldBackColor; }

    // Draws normal, pressed and hover pictures of the given size from a caption and sets them.
    void setCaptionPictures(const QString& caption, QSize size);
    QString caption() const { return m_caption; }
    static QPixmap drawCaption(const QString& caption, QSize size, int state); // 0 normal, 1 pressed, 2 hover

    QSize sizeHint() const override;
    // Layouts never squeeze the button below its picture, which would cut its caption.
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void StatusChanged(int newStatus);
    void Click();
    void DblClick();
    void KeyDown(int keyCode, Qt::KeyboardModifiers shift);
    void KeyPress(const QString& text);
    void KeyUp(int keyCode, Qt::KeyboardModifiers shift);
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPointF pos);
    void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, QPointF pos);
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPointF pos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool overImage(const QPointF& pos) const;
    void showImage(const QPixmap& picture);
    void useContainerBackground();

    QPixmap m_picture;
    QPixmap m_selPicture;
    QPixmap m_overPicture;
    QPixmap m_shown;
    QString m_caption;
    QColor m_heldBackColor;
    int m_buttonMode = 0;
    bool m_pressedOverImage = false;
};
