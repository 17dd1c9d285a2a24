#pragma once

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

// A control whose place is up to a scrolling view or a tab bar (which scrolls its own tabs).
inline bool scrollsIntoView(const QWidget* w, const QWidget* window)
{
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        if (qobject_cast<const QTabBar*>(p) || qobject_cast<const QComboBox*>(p))
            return true;
        if (const auto* scroll = qobject_cast<const QAbstractScrollArea*>(p->parentWidget());
            scroll && scroll->viewport() == p)
            return true;
    }
    return false;
}

// Looks at the window as it stands, then at each page of each of its tab widgets; every tab widget
// is left on the page it showed.
template <typename Look> void lookAtEveryTabPage(QWidget* window, Look look)
{
    look();
    for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
        const int was = tabs->currentIndex();
        for (int page = 0; page < tabs->count(); ++page) {
            tabs->setCurrentIndex(page);
            look();
        }
        tabs->setCurrentIndex(was);
    }
}
