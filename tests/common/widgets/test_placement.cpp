#include "common/widgets/WindowPlacement.h"
#include "support/TestHome.h"
#include "support/WindowManager.h"
#include "support/XDisplay.h"

#include <QDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>
#include <optional>

class Placement : public HomeTest
{
protected:
    QSettings settings{home.file(QStringLiteral("settings.ini")), QSettings::IniFormat};
};

TEST_F(Placement, unstoredWindowOpensTopLeftWithTheMainWindowsSize)
{
    QMainWindow main;
    main.resize(800, 600);
    QWidget window;
    window.setObjectName(QStringLiteral("frmHTMLEditor"));
    window.move(50, 50);
    ASSERT_TRUE(placement::LoadFormPlacement(&window, &main, settings));
    EXPECT_EQ(window.pos(), QPoint(0, 0));
    EXPECT_EQ(window.size(), QSize(800, 600));
}

TEST_F(Placement, savedPlacementComesBackInTwipsUnderTheWindowsName)
{
    QWidget window;
    window.setObjectName(QStringLiteral("frmProjectList"));
    window.resize(320, 200);
    window.move(40, 30);
    placement::SaveFormPlacement(&window, settings);
    EXPECT_EQ(settings.value(QStringLiteral("frmProjectList/Width")).toString(), QStringLiteral("4800"));
    EXPECT_EQ(settings.value(QStringLiteral("frmProjectList/Top")).toString(), QString::number(window.pos().y() * 15));

    QWidget again;
    again.setObjectName(QStringLiteral("frmProjectList"));
    ASSERT_TRUE(placement::LoadFormPlacement(&again, nullptr, settings));
    EXPECT_EQ(again.size(), QSize(320, 200));
    EXPECT_EQ(again.pos(), window.pos());
}

TEST_F(Placement, valueThatIsNoNumberLeavesTheWindowAlone)
{
    settings.setValue(QStringLiteral("frmX/Top"), QStringLiteral("abc"));
    QWidget window;
    window.setObjectName(QStringLiteral("frmX"));
    window.resize(111, 77);
    QString error;
    EXPECT_FALSE(placement::LoadFormPlacement(&window, nullptr, settings, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("Top")));
    EXPECT_EQ(window.size(), QSize(111, 77));
}

TEST_F(Placement, minimisedWindowStoresNothing)
{
    QWidget window;
    window.setObjectName(QStringLiteral("frmMin"));
    window.showMinimized();
    placement::SaveFormPlacement(&window, settings);
    EXPECT_FALSE(settings.contains(QStringLiteral("frmMin/Top")));
}

TEST(Centring, windowIsCentredOverTheMainWindow)
{
    // The main window stands at (100, 80) and is 800 x 600.
    struct Case
    {
        QSize size;
        QPoint expected;
    };
    constexpr Case cases[] = {
        {{200, 100}, {400, 330}},
        {{201, 101}, {399, 329}}, // the odd half pixel goes to the left and up
        {{1000, 700}, {0, 30}}, // larger than the main window: it overhangs on both sides
    };
    QWidget main;
    main.setGeometry(100, 80, 800, 600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size.width());
        QWidget dialog;
        dialog.resize(c.size);
        placement::CentreOverMainWindow(&dialog, &main);
        EXPECT_EQ(dialog.pos(), c.expected);
    }
    // A child inside the main window is placed in the main window's own coordinates.
    QWidget child(&main);
    child.resize(200, 100);
    placement::CentreOverMainWindow(&child, &main);
    EXPECT_EQ(child.pos(), QPoint(300, 250));
}

// A window placed before it is shown has no frame yet; once shown, its frame's centre is the
// main window's frame's centre, title bar included.
TEST(Centring, aWindowNotYetShownIsCentredByItsFrame)
{
    QWidget main;
    main.setGeometry(100, 80, 800, 600);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QWidget dialog(&main, Qt::Dialog);
    dialog.setFixedSize(300, 200);
    placement::CentreOverMainWindow(&dialog, &main);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QPoint offset = dialog.frameGeometry().center() - main.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 1) << offset.x() << "," << offset.y();
}

// A window centred on its owner is centred each time it shows, on the window its parent lies in,
// and kept wholly on the screen when its owner hangs off it.
TEST(Centring, aWindowCentredOnItsOwnerIsCentredAsItShowsAndKeptOnTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget main;
    main.setGeometry(area.left() + 100, area.top() + 80, 600, 400);
    QWidget control(&main);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QDialog dialog(&control);
    dialog.setFixedSize(300, 200);
    placement::CentreOnOwnerWhenShown(&dialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QPoint offset = dialog.frameGeometry().center() - main.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 1) << offset.x() << "," << offset.y();

    dialog.hide();
    main.move(area.right() - 200, area.bottom() - 100);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QRect frame = dialog.frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y();
    EXPECT_EQ(frame.bottomRight(), area.bottomRight());
}

// The sender's window: where the user left it while it still lies wholly on the screen, else the
// bottom right, clear of the rows a list shows at the top.
TEST(CornerOnArea, keepsAStoredCornerThatFitsElseTakesTheBottomRight)
{
    const QRect area(0, 0, 1024, 740);
    const QSize frame(468, 260);
    const QPoint bottomRight(1024 - 8 - 468, 740 - 8 - 260);
    struct Case
    {
        const char* name;
        std::optional<QPoint> stored;
        QPoint expected;
    };
    const Case cases[] = {
        {"never moved", std::nullopt, bottomRight},
        {"moved to the top left", QPoint(10, 20), QPoint(10, 20)},
        {"past the right edge", QPoint(700, 20), bottomRight},
        {"above the screen", QPoint(10, -5), bottomRight},
        {"on a screen no longer there", QPoint(1700, 300), bottomRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(placement::cornerOnArea(area, frame, c.stored), c.expected);
    }
    // A window larger than the area keeps its top left corner on it.
    EXPECT_EQ(placement::cornerOnArea(QRect(0, 0, 400, 200), frame, std::nullopt), QPoint(0, 0));
}

TEST_F(Placement, aCornerIsStoredInTwipsAndReadBack)
{
    QWidget window;
    window.setObjectName(QStringLiteral("ProcessStatus"));
    EXPECT_EQ(placement::LoadCorner(&window, settings), std::nullopt);
    window.move(120, 45);
    placement::SaveCorner(&window, settings);
    EXPECT_EQ(settings.value(QStringLiteral("ProcessStatus/Left")).toString(), QStringLiteral("1800"));
    EXPECT_EQ(placement::LoadCorner(&window, settings), QPoint(120, 45));
    settings.setValue(QStringLiteral("ProcessStatus/Top"), QStringLiteral("x"));
    EXPECT_EQ(placement::LoadCorner(&window, settings), std::nullopt);
}

// A window kept on the work area comes to rest with its whole frame there whatever comes first: the
// window manager's frame (also one that comes long after the window, off the area), a new size, or the
// answer to a move made by a frame Qt knew out of date (the inside put where the frame belongs), as a
// starved core may order them. Looked at on X11 under openbox (tests/common/widgets/CMakeLists.txt), by what the X
// server says, for a corner far off the top left.
TEST(KeptFrame, endsOnTheWorkAreaWhateverOrderTheFrameTheSizeAndAMoveComeIn)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || qEnvironmentVariableIsEmpty("PV_WINDOW_MANAGER"))
        GTEST_SKIP() << "looked at on an X display under a window manager only";
    const XDisplay display;
    ASSERT_TRUE(display.isOpen());
    enum class Order
    {
        SizeBeforeFrame,
        SizeOnceFramed,
        StaleMoveOnceFramed,
        FrameLate,
        FrameLateAroundTheInside,
    };
    const struct
    {
        const char* name;
        Order order;
    } cases[] = {
        {"a new size before the frame", Order::SizeBeforeFrame},
        {"a new size once framed", Order::SizeOnceFramed},
        {"a stale move once framed", Order::StaleMoveOnceFramed},
        {"a window manager started after the window", Order::FrameLate},
        // It frames the window around its inside, at the area's top left: the frame lies off the area.
        {"a window manager started after a window placed by its inside", Order::FrameLateAroundTheInside},
    };
    const QPoint corner(-500, -300);
    const QString title = QStringLiteral("Kept frame");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<WindowManager> manager;
        const auto startManager = [&] {
            manager.emplace();
            return manager->waitUntilManaging().toStdString();
        };
        const bool late = c.order == Order::FrameLate || c.order == Order::FrameLateAroundTheInside;
        if (!late) {
            const std::string managing = startManager();
            ASSERT_TRUE(managing.empty()) << managing;
        }

        QWidget window;
        window.setWindowTitle(title);
        window.resize(460, 200);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        if (c.order == Order::FrameLateAroundTheInside) {
            window.setGeometry(QRect(area.topLeft(), window.size()));
        } else {
            // Placed as the sender's window is: by the frame it is expected to gain.
            window.move(placement::keptOnArea(area, corner, window.size().grownBy(placement::expectedFrame)));
        }
        window.show();
        placement::keepFrameOnArea(&window, corner);
        const auto framed = [&] {
            return !window.windowHandle()->frameMargins().isNull() && area.contains(window.frameGeometry());
        };
        switch (c.order) {
        case Order::SizeBeforeFrame:
            window.resize(460, 260);
            break;
        case Order::SizeOnceFramed:
            ASSERT_TRUE(QTest::qWaitFor(framed, 60000)) << "never framed on the area";
            window.resize(460, 260);
            break;
        case Order::StaleMoveOnceFramed:
            ASSERT_TRUE(QTest::qWaitFor(framed, 60000)) << "never framed on the area";
            window.setGeometry(QRect(window.frameGeometry().topLeft(), window.size()));
            break;
        case Order::FrameLate:
        case Order::FrameLateAroundTheInside:
            // Longer than a window manager takes on an idle machine.
            QTest::qWait(6000);
            const std::string managing = startManager();
            ASSERT_TRUE(managing.empty()) << managing;
            break;
        }

        // Where it comes to rest on the work area: framed there, in the same place at five looks in a
        // row a tenth of a second apart.
        const XDisplay::Rest rest = display.restOf(title, display.workArea(), true, 60000);
        EXPECT_TRUE(rest.rested) << "the window never came to rest framed on the work area: "
                                 << (rest.last ? frameText(*rest.last) : std::string("not shown"));
    }
}

// A place chosen from outside (the user dragging the frame, a pager) stands: moved as soon as the frame
// lies in its place, while the watch still looks, and just after a window manager started after the
// window framed it, the frame is where it was put two seconds later. For a window kept at its size (the
// sender's) and one made smaller where the area asks it (the main window). Moved through the window
// manager, as a pager moves a window, on X11 under openbox (tests/common/widgets/CMakeLists.txt).
TEST(KeptFrame, aPlaceChosenFromOutsideStands)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || qEnvironmentVariableIsEmpty("PV_WINDOW_MANAGER"))
        GTEST_SKIP() << "looked at on an X display under a window manager only";
    const XDisplay display;
    ASSERT_TRUE(display.isOpen());
    enum class Moment
    {
        InItsPlace,
        WhileWatched,
        AfterALateFrame,
    };
    const struct
    {
        const char* name;
        QSize size;
        QPoint corner;
        bool shrink;
        Moment moment;
    } cases[] = {
        {"a window of its own size, in its place", {460, 200}, {134, 133}, false, Moment::InItsPlace},
        {"a window of its own size, while watched", {460, 200}, {134, 133}, false, Moment::WhileWatched},
        {"a window of its own size, after a late frame", {460, 200}, {134, 133}, false, Moment::AfterALateFrame},
        {"a window made smaller, in its place", {640, 420}, {0, 0}, true, Moment::InItsPlace},
        {"a window made smaller, while watched", {640, 420}, {0, 0}, true, Moment::WhileWatched},
        {"a window made smaller, after a late frame", {640, 420}, {0, 0}, true, Moment::AfterALateFrame},
    };
    const QString title = QStringLiteral("Kept frame");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<WindowManager> manager;
        if (c.moment != Moment::AfterALateFrame) {
            manager.emplace();
            const QString managing = manager->waitUntilManaging();
            ASSERT_TRUE(managing.isEmpty()) << managing.toStdString();
        }
        QWidget window;
        window.setWindowTitle(title);
        window.resize(c.size);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        window.move(placement::keptOnArea(area, c.corner, window.size().grownBy(placement::expectedFrame)));
        window.show();
        placement::keepFrameOnArea(&window, c.corner, c.shrink);

        std::optional<XDisplay::Frame> frame;
        if (c.moment == Moment::AfterALateFrame) {
            QTest::qWait(1000);
            manager.emplace();
            const QString managing = manager->waitUntilManaging();
            ASSERT_TRUE(managing.isEmpty()) << managing.toStdString();
            const XDisplay::Rest rest = display.restOf(title, display.workArea(), true, 60000);
            ASSERT_TRUE(rest.rested) << "never came to rest framed on the work area: "
                                     << (rest.last ? frameText(*rest.last) : std::string("not shown"));
            frame = rest.last;
        } else {
            const auto inItsPlace = [&] {
                frame = display.frameOf(title);
                return frame && frame->framed &&
                       frame->outer.topLeft() == placement::keptOnArea(area, c.corner, frame->outer.size());
            };
            ASSERT_TRUE(QTest::qWaitFor(inItsPlace, 60000))
                << "never framed in its place: " << (frame ? frameText(*frame) : std::string("not shown"));
            if (c.moment == Moment::WhileWatched)
                QTest::qWait(500);
        }

        // Towards the bottom right of the area, wholly on it.
        const QPoint put = placement::keptOnArea(area, area.bottomRight(), frame->outer.size()) - QPoint(10, 10);
        ASSERT_NE(put, frame->outer.topLeft());
        ASSERT_TRUE(display.moveFrame(title, put));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                frame = display.frameOf(title);
                return frame && frame->outer.topLeft() == put;
            },
            30000))
            << "the window manager never moved it: " << (frame ? frameText(*frame) : std::string("not shown"));
        QTest::qWait(2000);
        frame = display.frameOf(title);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->outer.topLeft(), put) << frameText(*frame);
    }
}
