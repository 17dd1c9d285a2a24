#pragma once

#include <QApplication>
#include <QTimer>

#include <functional>

// Runs `act` on the first modal dialog of type T that opens while the caller waits in exec(). It
// polls rather than firing once: a window may run loops of its own before the dialog opens.
template <typename T> void onModal(std::function<void(T*)> act, bool* seen)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act, seen] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        *seen = true;
        act(dialog);
    });
    poll->start(5);
}
