#include "common/widgets/ScrollingPage.h"

#include <QScrollArea>

namespace {

// Asks for the page's whole size, so a window laid out by its controls' wishes keeps the size it
// was designed for; only a window given less room than that scrolls.
class PageView final : public QScrollArea
{
public:
    QSize sizeHint() const override
    {
        const QSize frame(2 * frameWidth(), 2 * frameWidth());
        return widget() ? widget()->sizeHint() + frame : QScrollArea::sizeHint();
    }
};

} // namespace

QScrollArea* ScrollingPage(QWidget* page)
{
    auto* view = new PageView;
    view->setObjectName(page->objectName() + QStringLiteral("View"));
    view->setFrameShape(QFrame::NoFrame);
    view->setWidgetResizable(true);
    // The page's controls take the focus, not the view around them.
    view->setFocusPolicy(Qt::NoFocus);
    view->setWidget(page);
    view->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    return view;
}
