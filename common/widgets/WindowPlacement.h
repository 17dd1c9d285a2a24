#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

class QSettings;
class QWidget;

// Window placement in the per-user settings store: section = the window's name, keys Top, Left,
// Height and Width, each in twips (15 to a pixel).
namespace placement {

inline constexpr int twipsPerPixel = 15;

// The window that moves: an MDI child's sub-window, else the widget itself.
QWidget* frameOf(QWidget* window);
// The settings section of a window: its objectName (frmProjectList, ...), else its class name.
QString sectionOf(const QWidget* window);

// Sets Top, Left, Height and Width from the store; a key never stored gives 0 for Top and Left
// and the main window's size for Height and Width. A stored value that is no number leaves the
// window as it was and reports the fault.
[[nodiscard]] bool
LoadFormPlacement(QWidget* window, const QWidget* mainWindow, QSettings& settings, QString* error = nullptr);
// Stores the placement unless the window is minimised.
void SaveFormPlacement(QWidget* window, QSettings& settings);
// The same in the user's own store, QSettings("Postvane", "Postvane").
[[nodiscard]] bool LoadFormPlacement(QWidget* window, const QWidget* mainWindow, QString* error = nullptr);
void SaveFormPlacement(QWidget* window);
// Centres the window's frame over the main window's frame, moved only as far as it takes to lie
// on the available area of the main window's screen; a window whose frame is not known yet (not
// yet on screen) is taken to gain a frame like the main window's.
void CentreOverMainWindow(QWidget* window, const QWidget* mainWindow);
// A window centred on its owner (the window its parent lies in): centred as above each time it
// is shown, by the frames the windows really get, in place of the guess QDialog centres by.
void CentreOnOwnerWhenShown(QWidget* window);
// `corner` of a frame of `frame` moved only as far as it takes for the frame to lie on `area`; a
// frame larger than the area keeps its top left (title bar) on it.
QPoint keptOnArea(const QRect& area, QPoint corner, const QSize& frame);

// The frame a window manager is taken to add around a top-level window it has not framed yet.
inline constexpr QMargins expectedFrame{4, 30, 4, 4};
// The frame `window` has, or is taken to gain once a window manager frames it.
QMargins frameOrExpected(const QWidget* window);
// Puts the top left of the window's frame at `corner`: before the window is shown as move() does,
// afterwards through its frame's own place, which does not depend on what Qt last learnt of the
// frame; not at all when the frame lies there by what Qt knows.
void moveFrame(QWidget* window, QPoint corner);
// Gives a window a fixed size (setFixedSize). A framed top-level window keeps its frame where the
// window manager last said it lies, moved only as far as it takes to keep the frame on the area: a
// new size goes to the window manager with a place, and the one Qt would send may be out of date.
void setFixedSizeInPlace(QWidget* window, QSize size);
// For a shown top-level window: once the window manager has framed it, its frame is brought to
// `corner`, moved only as far as it takes to lie wholly on the available area of its screen (made
// smaller first when `shrink` and the frame is larger than that area), and looked at again until it
// lies there. A move made while the window was being framed can land a frame's width off (Qt's
// idea of the frame is out of date until the window manager's word on it arrives), so only what
// the window manager reports counts, at the size the window has by then, whatever came first. Once the
// frame has lain there, or has been moved by someone else (the user), a place wholly on the area
// stands: the watch ends, or brings a frame put off the area back only as far as it takes. Called
// again, it replaces the watch.
void keepFrameOnArea(QWidget* window, QPoint corner, bool shrink = false);

// A small window that keeps its own size (the sender's progress window) stores only its corner,
// Top and Left in twips, in the same section.
std::optional<QPoint> LoadCorner(const QWidget* window, QSettings& settings);
void SaveCorner(const QWidget* window, QSettings& settings);
// Where such a window opens: the stored corner when its whole frame then lies on the available
// area, else `margin` in from the area's bottom right, where it covers the least of the main
// window's work (the rows of a list begin at the top).
QPoint cornerOnArea(const QRect& area, const QSize& frameSize, const std::optional<QPoint>& stored, int margin = 8);

} // namespace placement
