#include "common/widgets/CustomButton.h"
#include "sender/ProcessStatus.h"

#include <QCloseEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

TEST(ProcessStatusWindow, everyCloseAndStopRequestStopsTheRun)
{
    bool stop = false;
    ProcessStatus window(stop, false);
    window.setTitle("Velmoran Sender 42");
    window.showWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "Velmoran Sender 42");

    EXPECT_FALSE(window.close()); // refused
    EXPECT_TRUE(stop);
    EXPECT_TRUE(window.isVisible());

    stop = false;
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_TRUE(stop);

    stop = false;
    auto* button = window.findChild<CustomButton*>("cmdStop");
    ASSERT_TRUE(button);
    emit button->Click();
    EXPECT_TRUE(stop);

    window.setStatus("Sending email #3");
    window.setError("Timed out");
    EXPECT_EQ(window.findChild<QLabel*>("ActionItemStatus")->text(), "Sending email #3");
    EXPECT_EQ(window.findChild<QLabel*>("lblError")->text(), "Timed out");
}

// A file the run cannot write stays in the error line while the run's own errors come and go.
TEST(ProcessStatusWindow, keepsShowingAFileItCannotWrite)
{
    bool stop = false;
    ProcessStatus window(stop, false);
    auto* error = window.findChild<QLabel*>("lblError");
    ASSERT_TRUE(error);
    window.showWriteProblem("Cannot write /data/logs/x.TXT: No space left on device");
    EXPECT_EQ(error->text(), "Cannot write /data/logs/x.TXT: No space left on device");
    window.setError("Timed out");
    EXPECT_EQ(error->text(), "Timed out");
    window.setError(QString());
    EXPECT_EQ(error->text(), "Cannot write /data/logs/x.TXT: No space left on device");
}

TEST(ProcessStatusWindow, hiddenRunNeverShows)
{
    bool stop = false;
    ProcessStatus window(stop, true);
    window.showWindow();
    EXPECT_FALSE(window.isVisible());
}

} // namespace
