#pragma once

#include "postvane/data/Feedback.h"

class QWidget;

namespace data {

// The data routines' messages shown as Prompt boxes over a window (none: no owner).
std::function<void(const QString& title, const QString& text, MessageIcon icon)> promptMessages(QWidget* parent);

} // namespace data
