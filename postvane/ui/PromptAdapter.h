/*
 * Implements the campaign logic's UserPrompts for the UI, so campaign code can ask for a message
 * answer or a line of text without depending on widgets.
 */
#pragma once

#include "postvane/campaigns/CampaignUi.h"

class QWidget;

// The campaign logic's boxes, shown through Prompt over a window.
class PromptAdapter final : public campaigns::UserPrompts
{
public:
    explicit PromptAdapter(QWidget* parent)
        : m_parent(parent)
    {}

    campaigns::MessageAnswer message(const QString& text,
                                     campaigns::MessageButtons buttons,
                                     campaigns::MessageIcon icon,
                                     const QString& title) override;
    std::optional<QString> input(const QString& text, const QString& title, const QString& defaultText) override;

private:
    // Not owned or deleted here; frmMainForm::load passes nullptr, so dialogs may have no owner
    // window.
    QWidget* m_parent;
};
