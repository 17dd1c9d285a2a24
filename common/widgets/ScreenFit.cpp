#include "common/widgets/ScreenFit.h"

#include "common/widgets/WindowPlacement.h"

#include <QEvent>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

QRect areaOf(const QWidget* window)
{
    const QScreen* screen = window->screen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

// Before the window is framed, the frame the window manager drew around the window it belongs to.
QMargins frameOf(const QWidget* window)
{
    if (window->isVisible() && window->windowHandle() && !window->windowHandle()->frameMargins().isNull())
        return window->windowHandle()->frameMargins();
    if (const QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
        owner && owner->isVisible() && owner->windowHandle()) {
        if (const QMargins margins = owner->windowHandle()->frameMargins(); !margins.isNull())
            return margins;
    }
    return placement::frameOrExpected(window);
}

namespace {

// Keeps one window within its screen's free area (fitOnScreen).
class ScreenFit final : public QObject
{
public:
    static constexpr QLatin1String name{"ScreenFit"};

    explicit ScreenFit(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
        setObjectName(name);
        window->installEventFilter(this);
    }

    void setDesigned(QSize designed) { m_designed = designed; }

    void fit()
    {
        const QRect area = areaOf(m_window);
        // A window placed inside another (a child window of the main window) is that one's to fit.
        if (area.isEmpty() || !m_window->isWindow())
            return;
        const QMargins frame = frameOf(m_window);
        const QSize room = area.size().shrunkBy(frame);
        if (m_designed.isValid()) {
            QSize size = m_designed.boundedTo(room);
            // Made narrower, the content takes a scroll bar below it; lower, one beside it.
            const int bar = m_window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_window);
            if (size.width() < m_designed.width())
                size.setHeight(std::min(room.height(), size.height() + bar));
            if (size.height() < m_designed.height())
                size.setWidth(std::min(room.width(), size.width() + bar));
            if (m_window->minimumSize() != size || m_window->maximumSize() != size)
                m_window->setFixedSize(size);
        } else {
            if (m_window->minimumSize().boundedTo(room) != m_window->minimumSize())
                m_window->setMinimumSize(m_window->minimumSize().boundedTo(room));
            if (m_window->size().boundedTo(room) != m_window->size())
                m_window->resize(m_window->size().boundedTo(room));
        }
        // pos() is the frame's corner, framed or not.
        const QRect outer(m_window->pos(), m_window->size().grownBy(frame));
        const QPoint corner = placement::keptOnArea(area, outer.topLeft(), outer.size());
        if (corner != outer.topLeft())
            placement::moveFrame(m_window, corner);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Shown again, perhaps on another screen or with the frame its window manager really draws.
        if (watched == m_window && event->type() == QEvent::Show && !event->spontaneous())
            fit();
        return false;
    }

private:
    QWidget* m_window;
    QSize m_designed;
};

} // namespace

void fitOnScreen(QWidget* window, QSize designed)
{
    // Found by name: a class without its own meta-object cannot be looked for by type.
    QObject* earlier = window->findChild<QObject*>(ScreenFit::name, Qt::FindDirectChildrenOnly);
    auto* watch = earlier ? static_cast<ScreenFit*>(earlier) : new ScreenFit(window);
    watch->setDesigned(designed.isEmpty() ? QSize() : designed);
    watch->fit();
}

void centreOnScreen(QWidget* window)
{
    const QRect area = areaOf(window);
    if (area.isEmpty())
        return;
    const QRect outer(QPoint(), window->size().grownBy(frameOf(window)));
    placement::moveFrame(window, placement::keptOnArea(area, area.center() - outer.center(), outer.size()));
}
