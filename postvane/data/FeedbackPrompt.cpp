/*
 * Adapts Prompt::message to the Feedback message callback. Information maps to the information
 * icon, every other value to no icon, and the box always offers a single Ok.
 */
#include "postvane/data/FeedbackPrompt.h"

#include "common/widgets/Prompt.h"

#include <QPointer>

namespace data {

std::function<void(const QString& title, const QString& text, MessageIcon icon)> promptMessages(QWidget* parent)
{
    // The QPointer becomes null if the parent is destroyed while the callback is still held.
    // Prompt then receives a null owner rather than a dangling one.
    return [owner = QPointer<QWidget>(parent)](const QString& title, const QString& text, MessageIcon icon) {
        Prompt::message(owner.data(),
                        text,
                        QMessageBox::Ok,
                        icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
                        title);
    };
}

} // namespace data
