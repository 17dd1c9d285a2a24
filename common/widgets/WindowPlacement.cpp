#include "common/widgets/WindowPlacement.h"

#include "common/core/SettingKeys.h"

#include <QEvent>
#include <QMargins>
#include <QMdiSubWindow>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <algorithm>
#include <cmath>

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
