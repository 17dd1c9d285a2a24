/*
 * Clears the minimise, maximise, full-screen, help and shade buttons and sets the exact title and
 * fixed-size flags, adding or removing the close box. setWindowFlags hides a shown window, so
 * visibility is noted first and restored at the end. Without a usable size the layout's hint
 * decides it, then the size is fixed and fitted to the screen.
 */
#include "common/widgets/FixedBorder.h"

#include "common/widgets/ScreenFit.h"

#include <QLayout>
#include <QWidget>

void fixWindowBorder(QWidget* window, QSize size, CloseBox close)
{
    Qt::WindowFlags flags = window->windowFlags();
    flags &= ~(Qt::WindowMinMaxButtonsHint | Qt::WindowFullscreenButtonHint | Qt::WindowContextHelpButtonHint |
               Qt::WindowShadeButtonHint);
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint;
    if (close == CloseBox::Shown)
        flags |= Qt::WindowCloseButtonHint;
    else
        flags &= ~(Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
    const bool shown = window->isVisible();
    window->setWindowFlags(flags);
    if (!size.isValid() || size.isEmpty()) {
        // Activating the layout first makes the size hint reflect the controls already built.
        if (QLayout* layout = window->layout())
            layout->activate();
        // The hint is never smaller than the minimum hint.
        size = window->sizeHint().expandedTo(window->minimumSizeHint());
    }
    window->setFixedSize(size);
    fitOnScreen(window, size);
    if (shown)
        window->show();
}
