/*
 * Drives CustomButton with simulated mouse and key events and checks which picture it shows and
 * which signals it raises. Placed builds a shown window holding a button with a normal picture and
 * a separate pressed picture. Each picture has its own cacheKey, so comparing keys tells which one
 * is shown. The tests cover press and release, a double click, the disabled state, keys, the
 * button mode that follows whether a picture is set, the held versus reported back colour, and the
 * pictures made from a caption.
 */
#include "common/widgets/CustomButton.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each call makes a new solid pixmap, so each result has its own cacheKey.
QPixmap filled(QSize size, Qt::GlobalColor colour)
{
    QPixmap p(size);
    p.fill(colour);
    return p;
}

// The window is the button's parent, so the button is deleted along with Placed.
struct Placed
{
    QWidget window;
    CustomButton* button;
    Placed()
        : button(new CustomButton(&window))
    {
        button->setPicture(filled(QSize(48, 30), Qt::green));
        button->setSelPicture(filled(QSize(48, 30), Qt::blue));
        button->move(10, 10);
        window.resize(200, 100);
        window.show();
    }
};

} // namespace

TEST(CustomButton, clickShowsPressedPictureThenNormalAndRaisesClickOnce)
{
    Placed placed;
    CustomButton& b = *placed.button;
    QSignalSpy clicks(&b, &CustomButton::Click);
    QSignalSpy doubles(&b, &CustomButton::DblClick);

    // While the button is held the pressed picture shows. After release the normal picture returns
    // and exactly one Click is raised.
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(b.shownPicture().cacheKey(), b.selPicture().cacheKey());
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(b.shownPicture().cacheKey(), b.picture().cacheKey());
    EXPECT_EQ(clicks.count(), 1);

    // A double click on the picture (a click, then the double-click press) raises Click once more:
    // its second press is swallowed.
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseDClick(&b, Qt::LeftButton, {}, QPoint(5, 5));
    // The earlier click gives the first Click. The press of the double click gives none and no
    // DblClick is raised, so the total rises by one only.
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_EQ(doubles.count(), 0);
}

TEST(CustomButton, pressWithoutPressedPictureEmptiesTheImageUntilRelease)
{
    QWidget window;
    CustomButton b(&window);
    b.setPicture(filled(QSize(40, 20), Qt::red));
    window.show();
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(3, 3));
    // With no pressed picture set, a null picture shows while the mouse button is down.
    EXPECT_TRUE(b.shownPicture().isNull());
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_FALSE(b.shownPicture().isNull());
}

TEST(CustomButton, disabledButtonRaisesNothing)
{
    Placed placed;
    CustomButton& b = *placed.button;
    // The button is disabled before the spies attach. After the mouse and key input, no signal has
    // been raised and the shown picture keeps the same cacheKey.
    b.setEnabled(false);
    QSignalSpy clicks(&b, &CustomButton::Click);
    QSignalSpy downs(&b, &CustomButton::MouseDown);
    QSignalSpy keys(&b, &CustomButton::KeyDown);
    const qint64 shown = b.shownPicture().cacheKey();
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(&b, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(downs.count(), 0);
    EXPECT_EQ(keys.count(), 0);
    EXPECT_EQ(b.shownPicture().cacheKey(), shown);
}

TEST(CustomButton, keysRaiseKeyEventsButNeverClick)
{
    Placed placed;
    CustomButton& b = *placed.button;
    QSignalSpy clicks(&b, &CustomButton::Click);
    QSignalSpy downs(&b, &CustomButton::KeyDown);
    QSignalSpy ups(&b, &CustomButton::KeyUp);
    QTest::keyClick(&b, Qt::Key_Return);
    QTest::keyClick(&b, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 0);
    // Return and Space each raise one KeyDown and one KeyUp, and neither raises a Click.
    EXPECT_EQ(downs.count(), 2);
    EXPECT_EQ(ups.count(), 2);
}

TEST(CustomButton, buttonModeFollowsPictureAndRejectsOtherValues)
{
    CustomButton b;
    EXPECT_EQ(b.buttonMode(), 0);
    b.setPicture(filled(QSize(10, 10), Qt::red));
    EXPECT_EQ(b.buttonMode(), 1);
    ASSERT_TRUE(b.setButtonMode(0));
    b.setPicture(filled(QSize(10, 10), Qt::red));
    // buttonMode is 1 whenever a picture is set. Setting mode 0 does not last once a picture is
    // set again, and a null picture brings the mode back to 0.
    EXPECT_EQ(b.buttonMode(), 1);
    b.setPicture(QPixmap());
    EXPECT_EQ(b.buttonMode(), 0);

    ASSERT_TRUE(b.setButtonMode(1));
    QString error;
    quint32 number = 0;
    // Only 0 and 1 are accepted. Any other value fails, fills the message and the number, and
    // leaves the mode at 1.
    EXPECT_FALSE(b.setButtonMode(2, &error, &number));
    EXPECT_EQ(error, QStringLiteral("Invalid ButtonMode value (0 or 1 only)"));
    EXPECT_EQ(number, 0x80047D71u);
    EXPECT_EQ(b.buttonMode(), 1);
}

TEST(CustomButton, backColorKeepsTheContainerColourAndReadingPictureSizesTheControl)
{
    QWidget window;
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(220, 220, 220));
    window.setPalette(pal);
    CustomButton b(&window);
    b.setBackColor(Qt::red);
    // backColor reports the parent's window colour, 220 grey, while the red that was set is kept
    // separately and read through heldBackColor.
    EXPECT_EQ(b.backColor(), QColor(220, 220, 220));
    EXPECT_EQ(b.heldBackColor(), QColor(Qt::red));

    b.resize(5, 5);
    b.setPicture(filled(QSize(48, 30), Qt::green));
    (void)b.picture();
    // After a picture is set and read back, the control takes the picture's size, 48 x 30, in
    // place of the earlier 5 x 5.
    EXPECT_EQ(b.size(), QSize(48, 30));
}

TEST(CustomButton, captionGivesNormalPressedAndHoverPictures)
{
    QWidget window;
    // A caption with an & marker and a given size builds all three pictures, which also puts the
    // control in mode 1, and the control keeps the given size.
    CustomButton b(QStringLiteral("&Run"), &window, QSize(80, 28));
    window.show();
    EXPECT_FALSE(b.picture().isNull());
    EXPECT_FALSE(b.selPicture().isNull());
    EXPECT_FALSE(b.overPicture().isNull());
    EXPECT_EQ(b.buttonMode(), 1);
    EXPECT_EQ(b.size(), QSize(80, 28));
    // The hover picture stays until the next release over the button.
    QTest::mouseMove(&b, QPoint(4, 4));
    EXPECT_EQ(b.shownPicture().cacheKey(), b.overPicture().cacheKey());
    QTest::mouseMove(&window, QPoint(150, 90));
    // Moving the pointer onto the window, outside the button, does not end the hover picture.
    EXPECT_EQ(b.shownPicture().cacheKey(), b.overPicture().cacheKey());
}
