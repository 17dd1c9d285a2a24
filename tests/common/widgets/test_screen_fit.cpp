#include "common/widgets/FixedBorder.h"
#include "common/widgets/ScreenFit.h"
#include "support/ScreenRun.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

// A window of a fixed size opens wholly on the screen's free area, frame included: larger than that
// area it gives way to it, and it keeps its own size on every screen that holds it: the sizes of
// Template Designs and Getting Started, on two screens.
TEST(ScreenFit, aFixedWindowGivesWayToASmallScreenAndKeepsItsSizeWhereItFits)
{
    if (!onChosenScreen()) {
        expectPassesOnScreens({QSize(800, 600), QSize(1024, 768)});
        return;
    }
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QSize designed : {QSize(800, 600), QSize(501, 583)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(designed.width()).arg(designed.height()).toStdString());
        QWidget window;
        fixWindowBorder(&window, designed);
        centreOnScreen(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QRect frame = window.frameGeometry();
        EXPECT_TRUE(area.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_EQ(window.minimumSize(), window.maximumSize());
        const QSize framed = designed.grownBy(window.windowHandle()->frameMargins());
        if (framed.width() <= area.width() && framed.height() <= area.height()) {
            EXPECT_EQ(window.size(), designed);
        } else {
            EXPECT_LT(window.height(), designed.height());
        }
    }
}
