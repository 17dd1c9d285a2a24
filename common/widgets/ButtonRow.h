#pragma once

#include <QHBoxLayout>
#include <QWidget>

#include <initializer_list>

// The row of buttons at the foot of a dialog: held to the right, in the order given.
inline QHBoxLayout* ButtonRow(std::initializer_list<QWidget*> buttons)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QWidget* button : buttons)
        row->addWidget(button);
    return row;
}
