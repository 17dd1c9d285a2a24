/*
 * Checks that ReSize, built on a shown window, rescales each placed control's geometry and font by
 * the window's new size against its design size. It also checks that ReSize passes each control,
 * with its type name and a proposed ControlSize, to an optional hook whose writes replace the
 * proposal. PlacedWindow builds a 400 x 300 window with controls at fixed places, one of them on a
 * tab page. Each test resizes the window and reads the results back. Controls under a layout, and
 * a list's inner parts, are left out.
 */
#include "common/widgets/CustomButton.h"
#include "platform/resize/ReSize.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// A window of placed controls, 400 x 300 at design time.
struct PlacedWindow
{
    PlacedWindow()
    {
        // The size set before ReSize is built is the base it scales from; the tests resize to
        // twice this in each direction.
        window.resize(400, 300);
        label = new QLabel(QStringLiteral("Name"), &window);
        label->setGeometry(10, 20, 100, 20);
        box = new QLineEdit(&window);
        box->setGeometry(120, 20, 200, 24);
        button = new CustomButton(QStringLiteral("OK"), &window, QSize(60, 30));
        button->setGeometry(300, 250, 60, 30);
        tab = new QTabWidget(&window);
        tab->setGeometry(10, 60, 380, 180);
        page = new QWidget;
        tab->addTab(page, QStringLiteral("Page"));
        check = new QCheckBox(QStringLiteral("On"), page);
        check->setGeometry(10, 10, 100, 20);
        QFont font = window.font();
        // A fixed point size gives the font checks an exact start: 10 points at design size
        // becomes 20 at double size.
        font.setPointSizeF(10);
        for (QWidget* control : {static_cast<QWidget*>(label),
                                 static_cast<QWidget*>(box),
                                 static_cast<QWidget*>(button),
                                 static_cast<QWidget*>(check)})
            control->setFont(font);
        window.show(); // a hidden window gets its resize events only when shown
    }
    QWidget window;
    QLabel* label;
    QLineEdit* box;
    CustomButton* button;
    QTabWidget* tab;
    QWidget* page;
    QCheckBox* check;
};

} // namespace

TEST(ReSize, scalesPlaceSizeAndFontInProportion)
{
    PlacedWindow w;
    // ReSize is built after the window is shown and before it is resized, so 400 x 300 is its
    // base.
    resize::ReSize scaler(&w.window);
    w.window.resize(800, 600);
    // Both factors are 2 (800 / 400 and 600 / 300), so the label's 10, 20, 100, 20 doubles to 20,
    // 40, 200, 40.
    EXPECT_EQ(w.label->geometry(), QRect(20, 40, 200, 40));
    EXPECT_EQ(w.box->geometry(), QRect(240, 40, 400, 48));
    EXPECT_EQ(w.button->geometry(), QRect(600, 500, 120, 60));
    EXPECT_EQ(w.tab->geometry(), QRect(20, 120, 760, 360));
    EXPECT_EQ(w.check->geometry(), QRect(20, 20, 200, 40)); // inside the tab page
    EXPECT_DOUBLE_EQ(w.label->font().pointSizeF(), 20);
    // Back to the design size: back to the design geometry.
    w.window.resize(400, 300);
    EXPECT_EQ(w.label->geometry(), QRect(10, 20, 100, 20));
    EXPECT_DOUBLE_EQ(w.label->font().pointSizeF(), 10);
}

TEST(ReSize, hookKeepsWhatItWritesBackByTypeName)
{
    PlacedWindow w;
    QStringList types;
    // The hook gets each control's type name, the control itself and the proposed size; any field
    // it sets to the control's current value keeps that value.
    resize::ReSize scaler(&w.window, [&](const QString& type, QWidget* control, resize::ControlSize& size) {
        types << type;
        if (type == QLatin1String("CustomButton")) {
            // Writing back the current height and width keeps the button at 60 x 30, while its
            // place still doubles to 600, 500.
            size.height = float(control->height());
            size.width = float(control->width());
        }
        if (type == QLatin1String("Label") || type == QLatin1String("TextBox")) {
            // For the text box, keeping font size and height leaves 10 points and 24 pixels, while
            // its place and width double to 240, 40 and 400.
            size.fontSize = float(control->font().pointSizeF());
            size.height = float(control->height());
        }
        if (type == QLatin1String("CheckBox"))
            throw std::runtime_error("a failing handler"); // the proposed values stand
    });
    w.window.resize(800, 600);
    EXPECT_TRUE(types.contains("CustomButton"));
    EXPECT_TRUE(types.contains("C1Tab"));
    EXPECT_EQ(w.button->geometry(), QRect(600, 500, 60, 30)); // moved, not resized
    EXPECT_EQ(w.box->geometry(), QRect(240, 40, 400, 24));
    EXPECT_DOUBLE_EQ(w.box->font().pointSizeF(), 10);
    // The check box's hook threw, yet the box still gets the doubled geometry and 20 points, as if
    // no hook had run.
    EXPECT_EQ(w.check->geometry(), QRect(20, 20, 200, 40));
    EXPECT_DOUBLE_EQ(w.check->font().pointSizeF(), 20);
}

TEST(ReSize, leavesControlsOfLayoutsAndInnerPartsAlone)
{
    QWidget window;
    window.resize(300, 200);
    auto* layout = new QVBoxLayout(&window);
    auto* list = new QListWidget(&window);
    layout->addWidget(list);
    window.show();
    QStringList seen;
    // The hook records every type name it is given, so an empty list afterwards shows that no
    // control was offered for scaling.
    resize::ReSize scaler(&window, [&](const QString& type, QWidget*, resize::ControlSize&) { seen << type; });
    window.resize(600, 400);
    EXPECT_TRUE(seen.isEmpty()); // the list belongs to the layout, its viewport and bars to the list
    // typeName still gives a name for a control that scaling leaves out.
    EXPECT_EQ(resize::ReSize::typeName(list), "ListBox");
}
