#include "common/widgets/WindowPlacement.h"
#include "support/TestHome.h"

#include <QMainWindow>
#include <QSettings>

#include <gtest/gtest.h>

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
    QWidget main;
    main.setGeometry(100, 80, 800, 600);
    QWidget dialog;
    dialog.resize(201, 100);
    placement::CentreOverMainWindow(&dialog, &main);
    const QRect m = main.frameGeometry();
    EXPECT_EQ(dialog.pos().x(), m.left() + int(std::floor(m.width() / 2.0 - dialog.frameGeometry().width() / 2.0)));
    EXPECT_EQ(dialog.pos().y(), m.top() + int(std::floor(m.height() / 2.0 - dialog.frameGeometry().height() / 2.0)));
}
