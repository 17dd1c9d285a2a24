#include "common/widgets/WindowPlacement.h"

#include "common/core/SettingKeys.h"

#include <QEvent>
#include <QMargins>
#include <QMdiSubWindow>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>

namespace placement {

namespace {

QWidget* frameOfConst(const QWidget* window)
{
    return frameOf(const_cast<QWidget*>(window));
}

// The frame around a top-level window's inside, as far as it is known (none before it is shown).
QMargins frameMargins(const QWidget* window)
{
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - outer.left(),
            inner.top() - outer.top(),
            outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

} // namespace

QWidget* frameOf(QWidget* window)
{
    if (!window)
        return nullptr;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget()))
        return sub;
    return window;
}

QString sectionOf(const QWidget* window)
{
    const QString name = window->objectName();
    return name.isEmpty() ? QString::fromLatin1(window->metaObject()->className()) : name;
}

bool LoadFormPlacement(QWidget* window, const QWidget* mainWindow, QSettings& settings, QString* error)
{
    QWidget* frame = frameOf(window);
    const QWidget* main = frameOfConst(mainWindow);
    const QSize mainSize = main ? main->size() : frame->size();

    settings.beginGroup(sectionOf(window));
    struct Key
    {
        QLatin1String name;
        double fallback;
    };
    const Key keys[] = {
        {core::userkey::top, 0},
        {core::userkey::left, 0},
        {core::userkey::height, double(mainSize.height()) * twipsPerPixel},
        {core::userkey::width, double(mainSize.width()) * twipsPerPixel},
    };
    double values[4] = {};
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        const QVariant stored = settings.value(keys[i].name);
        if (!stored.isValid()) {
            values[i] = keys[i].fallback;
            continue;
        }
        bool isNumber = false;
        values[i] = stored.toString().trimmed().toDouble(&isNumber);
        if (!isNumber || !std::isfinite(values[i])) {
            ok = false;
            if (error)
                *error = QStringLiteral("The stored %1 of %2 is not a number: %3")
                             .arg(QLatin1String(keys[i].name), sectionOf(window), stored.toString());
            break;
        }
    }
    settings.endGroup();
    if (!ok)
        return false;

    const int top = int(std::lround(values[0] / twipsPerPixel));
    const int left = int(std::lround(values[1] / twipsPerPixel));
    const int height = qMax(1, int(std::lround(values[2] / twipsPerPixel)));
    const int width = qMax(1, int(std::lround(values[3] / twipsPerPixel)));
    frame->move(left, top);
    frame->resize(width, height);
    return true;
}

void SaveFormPlacement(QWidget* window, QSettings& settings)
{
    QWidget* frame = frameOf(window);
    if (frame->isMinimized())
        return;
    // pos() is the frame's corner, as move() takes it; the size is the window's own.
    const QPoint corner = frame->pos();
    const QSize size = frame->size();
    settings.beginGroup(sectionOf(window));
    settings.setValue(core::userkey::top, QString::number(corner.y() * twipsPerPixel));
    settings.setValue(core::userkey::left, QString::number(corner.x() * twipsPerPixel));
    settings.setValue(core::userkey::height, QString::number(size.height() * twipsPerPixel));
    settings.setValue(core::userkey::width, QString::number(size.width() * twipsPerPixel));
    settings.endGroup();
}

bool LoadFormPlacement(QWidget* window, const QWidget* mainWindow, QString* error)
{
    QSettings settings(core::settingsOrganisation, core::settingsApplication);
    return LoadFormPlacement(window, mainWindow, settings, error);
}

void SaveFormPlacement(QWidget* window)
{
    QSettings settings(core::settingsOrganisation, core::settingsApplication);
    SaveFormPlacement(window, settings);
}

void CentreOverMainWindow(QWidget* window, const QWidget* mainWindow)
{
    QWidget* frame = frameOf(window);
    const QWidget* main = frameOfConst(mainWindow);
    if (!main)
        return;
    const QRect m = main->frameGeometry();
    // A top-level window is placed in screen coordinates; an MDI child inside the main window.
    const bool child = frame->parentWidget() != nullptr && !frame->isWindow();
    if (child) {
        const QSize w = frame->frameGeometry().size();
        frame->move(int(std::floor(m.width() / 2.0 - w.width() / 2.0)),
                    int(std::floor(m.height() / 2.0 - w.height() / 2.0)));
        return;
    }
    QMargins margins = frameMargins(frame);
    if (margins.isNull() && !(frame->windowFlags() & Qt::FramelessWindowHint)) {
        // Its frame comes once it is on screen: the window manager draws it as it drew the main window's.
        margins = frameMargins(main);
    }
    const QSize w = frame->size().grownBy(margins);
    QPoint corner(int(std::floor(m.width() / 2.0 - w.width() / 2.0)) + m.left(),
                  int(std::floor(m.height() / 2.0 - w.height() / 2.0)) + m.top());
    if (const QScreen* screen = main->screen())
        corner = keptOnArea(screen->availableGeometry(), corner, w);
    // The inside is placed: whether move() places the frame or the inside depends on the window's state.
    frame->setGeometry(QRect(corner + QPoint(margins.left(), margins.top()), frame->size()));
}

namespace {

// Centres its window as it is about to show: before QDialog's own centring, which it then skips
// (the window counts as placed).
class OwnerCentring final : public QObject
{
public:
    explicit OwnerCentring(QWidget* window)
        : QObject(window)
        , m_window(window)
    {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show && !event->spontaneous()) {
            if (const QWidget* owner = m_window->parentWidget())
                CentreOverMainWindow(m_window, owner->window());
        }
        return false;
    }

private:
    QWidget* m_window;
};

} // namespace

void CentreOnOwnerWhenShown(QWidget* window)
{
    window->installEventFilter(new OwnerCentring(window));
}

QPoint keptOnArea(const QRect& area, QPoint corner, const QSize& frame)
{
    corner.setX(std::max(area.left(), std::min(corner.x(), area.right() + 1 - frame.width())));
    corner.setY(std::max(area.top(), std::min(corner.y(), area.bottom() + 1 - frame.height())));
    return corner;
}

QMargins frameOrExpected(const QWidget* window)
{
    if (const QWindow* handle = window->windowHandle(); handle && window->isVisible()) {
        if (const QMargins margins = handle->frameMargins(); !margins.isNull())
            return margins;
    }
    return (window->windowFlags() & Qt::FramelessWindowHint) ? QMargins() : expectedFrame;
}

void moveFrame(QWidget* window, QPoint corner)
{
    QWindow* handle = window->windowHandle();
    if (!handle || !window->isVisible()) {
        window->move(corner);
        return;
    }
    // Asked first, so Qt turns the corner into the window's own place by the frame it has now.
    handle->frameMargins();
    // Where it lies by what Qt knows, it is not asked again: the user may have moved it meanwhile, and
    // Qt hears of that only later.
    if (handle->frameGeometry().topLeft() == corner)
        return;
    handle->setFramePosition(corner);
}

void setFixedSizeInPlace(QWidget* window, QSize size)
{
    QWindow* handle = window->windowHandle();
    const QMargins margins = handle && window->isWindow() && window->isVisible() ? handle->frameMargins() : QMargins();
    if (!margins.isNull() && size != window->size()) {
        // Qt sends a new size with the place it last asked for, taken as the inside's: after a move of
        // the frame it asked (setFramePosition) and before the answer, that is the frame's corner, and
        // the window would lie a frame's width off. The inside is first asked for where the window
        // manager last put it (the widget's own place follows only its word), at the size it has.
        QPoint corner = window->frameGeometry().topLeft();
        if (const QScreen* screen = handle->screen())
            corner = keptOnArea(screen->availableGeometry(), corner, size.grownBy(margins));
        handle->setGeometry(QRect(corner + QPoint(margins.left(), margins.top()), handle->size()));
    }
    window->setFixedSize(size);
}

namespace {

// Watches one window's frame until it lies where it belongs (keepFrameOnArea). The window manager's
// frame, a new size and the answer to a move may come in any order, and late on a starved core; so
// each look takes the window as it is now, and the watch counts its own looks rather than the time:
// they come only as often as this process runs, and each comes after the events that arrived meanwhile.
// Once the frame has been where the watch put it, or has been moved by someone else (the user, a
// pager), the place it has is the one that counts: it is only brought back onto the area, or back from
// a frame's width off it, where a move asked by a frame Qt knew out of date puts it.
class FrameKeeper final : public QObject
{
public:
    static constexpr QLatin1String name{"placement::FrameKeeper"};

    FrameKeeper(QWidget* window, QPoint corner, bool shrink)
        : QObject(window)
        , m_window(window)
        , m_corner(corner)
        , m_shrink(shrink)
        , m_size(window->size())
    {
        setObjectName(name);
        window->installEventFilter(this);
        notice();
        connect(&m_timer, &QTimer::timeout, this, &FrameKeeper::look);
        // Also while no window manager has framed the window: one that frames it late is seen at once,
        // before a user can have moved the frame it drew.
        m_timer.start(lookMs);
    }

    void finish()
    {
        m_timer.stop();
        m_window->removeEventFilter(this);
        deleteLater();
    }

private:
    static constexpr int lookMs = 50;
    // Looks after the frame first lay in its place: the window manager may still answer a move asked
    // before, ours or the caller's, made by a frame Qt knew out of date, and put it a frame's width off.
    static constexpr int settledLooks = 20;
    // Looks a move is given to show before it is asked again: a window manager that is slow to
    // answer is not asked over and over, and one that took it for none is asked another way.
    static constexpr int answerLooks = 10;
    // A window manager that keeps the frame elsewhere has the last word.
    static constexpr int maxRequests = 40;

    struct Seen
    {
        QPoint corner;
        QMargins margins;
    };

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Move)
            notice();
        return false;
    }

    // Takes in where the frame lies now, also at each move the window hears of: every place the window
    // manager reports is seen in its turn, so a frame moved by someone else is told from the window
    // manager's first frame even where the looks come late. False while the window is not framed.
    bool notice()
    {
        const QWindow* handle = m_window->windowHandle();
        const QMargins margins = handle ? handle->frameMargins() : QMargins();
        if (!handle || (margins.isNull() && !(m_window->windowFlags() & Qt::FramelessWindowHint))) {
            m_seen.reset();
            if (handle)
                m_unframedAt = handle->frameGeometry().topLeft();
            return false;
        }
        const QPoint at = handle->frameGeometry().topLeft();
        const QPoint inside(margins.left(), margins.top());
        // The window manager frames the window where it was, around it, or at its place. A frame seen
        // first elsewhere was moved before this process heard of the frame (moves it hears of together
        // come as one, the last).
        if (!m_seen && m_unframedAt && at != *m_unframedAt && at != *m_unframedAt - inside &&
            at != *m_unframedAt + inside && handle->screen() &&
            at != keptOnArea(handle->screen()->availableGeometry(), m_corner, handle->frameGeometry().size()))
            choose(at);
        // Moved by someone else: between two sights of it framed alike, neither where this watch asked
        // nor a frame's width off its place (a move asked by a frame Qt knew out of date, this watch's or
        // the program's, answered late). A new frame is no such move.
        if (m_seen && m_seen->margins == margins && m_seen->corner != at) {
            const QPoint from = m_place.value_or(m_seen->corner);
            const bool aFrameOff = at == from + inside || at == from - inside;
            const bool ours = m_requests > 0 && (at == m_asked || at == m_asked + inside || at == m_asked - inside);
            if (!aFrameOff && !ours)
                choose(at);
        }
        m_seen = Seen{at, margins};
        return true;
    }

    void choose(QPoint at)
    {
        m_chosen = true;
        m_place = at;
    }

    void look()
    {
        QWindow* handle = m_window->windowHandle();
        const QScreen* screen = handle ? handle->screen() : nullptr;
        // A window this watch may make smaller and that was given another size meanwhile has been
        // sized anew on purpose (a window that only moves is followed at its new size).
        if (!screen || !m_window->isVisible() || (m_shrink && m_window->size() != m_size)) {
            finish();
            return;
        }
        if (!notice())
            return; // not framed yet
        ++m_sinceRequest;
        const QMargins margins = handle->frameMargins();
        const QRect area = screen->availableGeometry();
        QRect frame = handle->frameGeometry();
        if (m_shrink && (frame.width() > area.width() || frame.height() > area.height())) {
            m_window->resize(frame.size().boundedTo(area.size()).shrunkBy(margins));
            m_size = m_window->size();
            frame.setSize(m_size.grownBy(margins));
        }
        const QPoint at = frame.topLeft();
        // By the size the window has now: one that grew meanwhile may have to move up or left.
        const QPoint target = keptOnArea(area, m_place.value_or(m_corner), frame.size());
        if (at == target) {
            m_place = at;
            if (m_chosen || ++m_settled >= settledLooks)
                finish();
            return;
        }
        if (m_requests > 0 && at == m_frameAtRequest && m_sinceRequest < answerLooks)
            return;
        if (++m_requests > maxRequests) {
            finish();
            return;
        }
        // A window manager that took a move asked before it framed the window may count the frame as
        // lying where that move put it, and take a move to the target for none (openbox does): once
        // moved a pixel off the target, the frame then goes to it. A frame a frame's width off the
        // target is such a frame (the inside was put where the frame belongs): moved so at once.
        const QPoint inside(margins.left(), margins.top());
        const bool unanswered = (m_requests > 1 && at == m_frameAtRequest) ||
                                (m_requests == 1 && (at == target - inside || at == target + inside));
        m_asked = unanswered ? target + QPoint(0, 1) : target;
        handle->setFramePosition(m_asked);
        m_frameAtRequest = at;
        m_sinceRequest = 0;
    }

    QWidget* m_window;
    QPoint m_corner;
    bool m_shrink;
    QSize m_size;
    QTimer m_timer;
    std::optional<Seen> m_seen;
    std::optional<QPoint> m_unframedAt; // where the window was last seen unframed
    // Where the frame belongs once it has lain in its place or was moved by someone else.
    std::optional<QPoint> m_place;
    bool m_chosen = false; // someone else has moved the frame
    int m_settled = 0;
    int m_requests = 0;
    QPoint m_asked;
    QPoint m_frameAtRequest;
    int m_sinceRequest = 0;
};

} // namespace

void keepFrameOnArea(QWidget* window, QPoint corner, bool shrink)
{
    // Found by name: a class without its own meta-object cannot be looked for by type.
    for (QObject* earlier : window->findChildren<QObject*>(FrameKeeper::name, Qt::FindDirectChildrenOnly))
        static_cast<FrameKeeper*>(earlier)->finish();
    new FrameKeeper(window, corner, shrink);
}

std::optional<QPoint> LoadCorner(const QWidget* window, QSettings& settings)
{
    settings.beginGroup(sectionOf(window));
    bool topOk = false;
    bool leftOk = false;
    const double top = settings.value(core::userkey::top).toString().toDouble(&topOk);
    const double left = settings.value(core::userkey::left).toString().toDouble(&leftOk);
    settings.endGroup();
    if (!topOk || !leftOk || !std::isfinite(top) || !std::isfinite(left))
        return std::nullopt;
    return QPoint(int(std::lround(left / twipsPerPixel)), int(std::lround(top / twipsPerPixel)));
}

void SaveCorner(const QWidget* window, QSettings& settings)
{
    const QPoint corner = window->pos();
    settings.beginGroup(sectionOf(window));
    settings.setValue(core::userkey::top, QString::number(corner.y() * twipsPerPixel));
    settings.setValue(core::userkey::left, QString::number(corner.x() * twipsPerPixel));
    settings.endGroup();
}

QPoint cornerOnArea(const QRect& area, const QSize& frameSize, const std::optional<QPoint>& stored, int margin)
{
    if (stored && area.contains(QRect(*stored, frameSize)))
        return *stored;
    const int left = qMax(area.left(), area.right() + 1 - margin - frameSize.width());
    const int top = qMax(area.top(), area.bottom() + 1 - margin - frameSize.height());
    return {left, top};
}

} // namespace placement
