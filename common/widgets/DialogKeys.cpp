/*
 * An event filter that is a child of the window, so the window deletes it, and that watches only
 * the window's own key presses. A key reaches the window only when the focused control let it
 * pass, as CustomButton does for every key. Return, Enter or Space press a focused picture button;
 * otherwise Return presses the default button and Esc the cancel button. QPointer turns a deleted
 * button into null, which is never pressed.
 */
#include "common/widgets/DialogKeys.h"

#include "common/widgets/CustomButton.h"

#include <QKeyEvent>
#include <QPointer>

namespace {

class DialogKeyFilter final : public QObject
{
public:
    DialogKeyFilter(QWidget* window, CustomButton* defaultButton, CustomButton* cancelButton)
        : QObject(window)
        , m_window(window)
        , m_default(defaultButton)
        , m_cancel(cancelButton)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Keys reach the window only when the control with the focus passed them on.
        if (watched != m_window || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Any modifier other than Shift or keypad leaves the key alone, so Ctrl+Return is not
        // taken; the keypad's Enter carries the keypad modifier.
        if (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier))
            return false;
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter || key->key() == Qt::Key_Space) {
            auto* focused = qobject_cast<CustomButton*>(m_window->focusWidget());
            if (focused)
                return press(focused);
            // Space with no picture button focused passes on; Return falls to the default button.
            return enter && press(m_default);
        }
        if (key->key() == Qt::Key_Escape)
            return press(m_cancel);
        return false;
    }

private:
    static bool press(CustomButton* button)
    {
        // Returning false lets the key go on to the window's own handling.
        if (!button || !button->isVisible() || !button->isEnabled())
            return false;
        // The same signal a mouse click raises, so the handlers treat a key and a click alike.
        emit button->Click();
        return true;
    }

    QWidget* m_window;
    QPointer<CustomButton> m_default;
    QPointer<CustomButton> m_cancel;
};

} // namespace

void setDialogKeys(QWidget* window, CustomButton* defaultButton, CustomButton* cancelButton)
{
    new DialogKeyFilter(window, defaultButton, cancelButton);
}
