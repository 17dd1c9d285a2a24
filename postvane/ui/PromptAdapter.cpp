/*
 * Turns a campaigns-layer message request into a Prompt::message call on m_parent, and maps the
 * QMessageBox answer back to a campaigns answer. input() passes straight through to Prompt::input.
 */
#include "postvane/ui/PromptAdapter.h"

#include "common/widgets/Prompt.h"

campaigns::MessageAnswer PromptAdapter::message(const QString& text,
                                                campaigns::MessageButtons buttons,
                                                campaigns::MessageIcon icon,
                                                const QString& title)
{
    QMessageBox::StandardButtons qtButtons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // YesNo and YesNoDefaultNo both give Yes and No buttons, but only YesNoDefaultNo makes No the
    // default. YesNoCancel adds Cancel. Any other value keeps a single Ok with no default.
    if (buttons == campaigns::MessageButtons::YesNo || buttons == campaigns::MessageButtons::YesNoDefaultNo)
        qtButtons = QMessageBox::Yes | QMessageBox::No;
    if (buttons == campaigns::MessageButtons::YesNoDefaultNo)
        defaultButton = QMessageBox::No;
    else if (buttons == campaigns::MessageButtons::YesNoCancel)
        qtButtons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;

    QMessageBox::Icon qtIcon = QMessageBox::NoIcon;
    switch (icon) {
    case campaigns::MessageIcon::None:
        break;
    case campaigns::MessageIcon::Information:
        qtIcon = QMessageBox::Information;
        break;
    case campaigns::MessageIcon::Warning:
        qtIcon = QMessageBox::Warning;
        break;
    case campaigns::MessageIcon::Error:
        qtIcon = QMessageBox::Critical;
        break;
    }

    // Any button other than Yes, No or Ok maps to Cancel, so a cancelled or dismissed box reads as
    // Cancel.
    switch (Prompt::message(m_parent, text, qtButtons, qtIcon, title, defaultButton)) {
    case QMessageBox::Yes:
        return campaigns::MessageAnswer::Yes;
    case QMessageBox::No:
        return campaigns::MessageAnswer::No;
    case QMessageBox::Ok:
        return campaigns::MessageAnswer::Ok;
    default:
        return campaigns::MessageAnswer::Cancel;
    }
}

std::optional<QString> PromptAdapter::input(const QString& text, const QString& title, const QString& defaultText)
{
    return Prompt::input(m_parent, text, title, defaultText);
}
