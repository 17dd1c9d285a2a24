#include "common/widgets/ScrollingPage.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

// A text box the keyboard reaches at a scrolling page's edge comes into sight whole, not only up to
// its cursor: the boxes of a row wider than its window, each reached by Tab and Shift+Tab.
TEST(ScrollingPage, aBoxTheKeyboardReachesComesIntoSightWhole)
{
    QWidget window;
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    QList<QLineEdit*> boxes;
    for (int i = 0; i < 4; ++i) {
        auto* box = new QLineEdit;
        box->setFixedWidth(280);
        row->addWidget(box);
        boxes << box;
    }
    QScrollArea* view = ScrollingPage(page);
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(view);
    window.resize(500, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    boxes.first()->setFocus(Qt::OtherFocusReason);
    const auto wholeInSight = [view](const QLineEdit* box) {
        const QRect inView(box->mapTo(view->viewport(), QPoint(0, 0)), box->size());
        return view->viewport()->rect().contains(inView);
    };
    for (int i = 1; i < boxes.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), boxes.at(i));
        EXPECT_TRUE(wholeInSight(boxes.at(i))) << "box " << i + 1 << " after Tab";
    }
    for (int i = boxes.size() - 2; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(QApplication::focusWidget(), boxes.at(i));
        EXPECT_TRUE(wholeInSight(boxes.at(i))) << "box " << i + 1 << " after Shift+Tab";
    }
}
