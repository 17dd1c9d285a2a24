#pragma once

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

// Alt with a letter runs a command of the window whatever other modifier keys are held too, as
// the windows' key handlers tested only the Alt bit.
template <typename Receiver, typename Slot>
void addAltShortcut(
    QWidget* window, Qt::Key key, Receiver* receiver, Slot slot, Qt::ShortcutContext context = Qt::WindowShortcut)
{
    for (const Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::AltModifier),
                                                  Qt::AltModifier | Qt::ShiftModifier,
                                                  Qt::AltModifier | Qt::ControlModifier}) {
        auto* shortcut = new QShortcut(QKeySequence(QKeyCombination(modifiers, key)), window);
        shortcut->setContext(context);
        QObject::connect(shortcut, &QShortcut::activated, receiver, slot);
    }
}
