#include "common/widgets/ScrollingPage.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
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

// The box a widget is, or is part of (the text field inside a spin box or an editable box).
QWidget* boxOf(QObject* watched)
{
    for (auto* w = qobject_cast<QWidget*>(watched); w && !w->isWindow(); w = w->parentWidget()) {
        if (qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w))
            return w;
    }
    return nullptr;
}

} // namespace

void showWhole(QScrollArea* view, const QWidget* control)
{
    // ensureWidgetVisible shows only a text box's cursor: a box at the view's edge stays cut off,
    // and what is typed into it runs out of sight.
    constexpr int margin = 8;
    const QPoint centre = control->mapTo(view->widget(), control->rect().center());
    view->ensureVisible(centre.x(), centre.y(), control->width() / 2 + margin, control->height() / 2 + margin);
}

namespace {

// Watches the controls of a scrolling page. A wheel turned over a box the user is not in would
// change its choice unseen (an import column, a setting) where the user meant to scroll the page:
// the view scrolls instead. Tab may come into the page from outside it (a tab bar, the window's
// buttons), where the view does not follow the focus itself: a control the keyboard gives the
// focus to is brought into sight.
class PageWatch final : public QObject
{
public:
    PageWatch(QWidget* page, QScrollArea* view)
        : QObject(page)
        , m_page(page)
        , m_view(view)
    {
        page->installEventFilter(this);
        watchControls();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_page) {
            // Controls a window adds to its page later are shown with it.
            if (event->type() == QEvent::Show)
                watchControls();
            return false;
        }
        // The view is looked at only while it shows: it may be going, its page with it.
        if (event->type() == QEvent::FocusIn && m_view->isVisible()) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
                showWhole(m_view, static_cast<QWidget*>(watched));
            return false;
        }
        if (event->type() != QEvent::Wheel || !m_view->isVisible())
            return false;
        const QWidget* box = boxOf(watched);
        if (!box || box->hasFocus())
            return false;
        QCoreApplication::sendEvent(m_view->viewport(), event);
        return true;
    }

private:
    void watchControls()
    {
        // Installed once however often it is asked.
        for (QWidget* control : m_page->findChildren<QWidget*>()) {
            if (control->focusPolicy() != Qt::NoFocus && control->window() == m_page->window())
                control->installEventFilter(this);
        }
        QList<QWidget*> boxes;
        for (QComboBox* box : m_page->findChildren<QComboBox*>())
            boxes << box;
        for (QAbstractSpinBox* box : m_page->findChildren<QAbstractSpinBox*>())
            boxes << box;
        for (QWidget* box : boxes) {
            // Click and Tab still give it the focus; the wheel no longer does.
            if (box->focusPolicy() == Qt::WheelFocus)
                box->setFocusPolicy(Qt::StrongFocus);
            // The box's own parts (its text field) too: a wheel over them reaches the box only
            // when they pass it on.
            box->installEventFilter(this);
            for (QWidget* part : box->findChildren<QWidget*>()) {
                if (part->window() == box->window())
                    part->installEventFilter(this);
            }
        }
    }

    QWidget* m_page;
    QScrollArea* m_view;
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
    new PageWatch(page, view);
    return view;
}
