/*
 * Creates and shows the three import windows and connects each caller's callbacks to the window's
 * signals. The list import and suppression-list import are created on the heap and return at once.
 * The subscriber download window is a dialog on the stack that blocks until it closes.
 */
#include "postvane/imports/OpenImports.h"

#include "postvane/imports/frmListImport.h"
#include "postvane/imports/frmListbriarImport.h"
#include "postvane/imports/frmSuppressionListImport.h"

#include <QMdiArea>
#include <QMdiSubWindow>

namespace imports {

frmListImport* openListImport(AppState& state, QMdiArea* area, std::function<void()> loadLists)
{
    auto* window = new frmListImport(state);
    // The window is the connection's context, so the callback is dropped once the window is
    // destroyed.
    if (loadLists)
        QObject::connect(window, &ImportWindow::listsChanged, window, std::move(loadLists));
    if (area) {
        QMdiSubWindow* sub = area->addSubWindow(
            window, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        // Closing the sub-window deletes it, together with the import window it holds as its
        // child.
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->show();
        // No larger than the room the area has: what does not fit scrolls, the buttons stay in sight.
        sub->resize(sub->size().boundedTo(area->viewport()->size()));
        area->setActiveSubWindow(sub);
    } else {
        window->show();
    }
    return window;
}

frmSuppressionListImport* openSuppressionListImport(AppState& state,
                                                    QWidget* parent,
                                                    std::function<void()> loadLists,
                                                    std::function<void()> closed)
{
    auto* window = new frmSuppressionListImport(state, parent);
    // Connected only when a callback was given; an empty std::function is never connected.
    if (loadLists)
        QObject::connect(window, &ImportWindow::listsChanged, window, std::move(loadLists));
    if (closed)
        QObject::connect(window, &ImportWindow::closed, window, std::move(closed));
    window->show();
    return window;
}

void runListbriarImport(AppState& state, const QString& listName, QWidget* parent)
{
    // exec blocks until the dialog closes, and the window is destroyed on return.
    frmListbriarImport window(state, listName, parent);
    window.exec();
}

} // namespace imports
