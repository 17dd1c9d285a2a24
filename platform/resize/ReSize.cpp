/*
 * Scales a window's hand-placed child widgets in proportion to the window's size. rescan() records
 * the window's size and, for each child that is not in its parent's layout and is reached only
 * through plain containers, its geometry and font size. The event filter installed on the window
 * calls apply() on every resize of it. apply() scales position and size by the width and height
 * ratios and the font by the smaller ratio, lets the optional hook change height, width and font
 * size, then sets the result. m_order holds QPointers, so controls deleted since the scan are
 * skipped.
 */
#include "platform/resize/ReSize.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace resize {

namespace {

// A control whose place its parent's layout decides.
bool inLayout(const QWidget* control)
{
    const QWidget* parent = control->parentWidget();
    // The parent's layout must list the control itself; only then is the control left to that
    // layout.
    return parent && parent->layout() && parent->layout()->indexOf(const_cast<QWidget*>(control)) >= 0;
}

// The parts a tab control, a stack or a composite control places itself are theirs; a control
// is scaled only when every parent up to the window is a plain container.
bool isContainer(const QWidget* widget)
{
    // Exact class match for QWidget and QFrame, so subclasses such as QLabel do not pass. Group
    // boxes, stacks and tab widgets pass, subclasses included.
    const QMetaObject* type = widget->metaObject();
    return type == &QWidget::staticMetaObject || type == &QFrame::staticMetaObject ||
           qobject_cast<const QGroupBox*>(widget) || qobject_cast<const QStackedWidget*>(widget) ||
           qobject_cast<const QTabWidget*>(widget);
}

bool insideContainers(const QWidget* control, const QWidget* window)
{
    const QWidget* parent = control->parentWidget();
    // Pages placed directly into a tab widget or stack are sized by it and are not scaled; widgets
    // inside those pages can still be.
    if (qobject_cast<const QTabWidget*>(parent) || qobject_cast<const QStackedWidget*>(parent))
        return false;
    for (; parent && parent != window; parent = parent->parentWidget()) {
        if (!isContainer(parent))
            return false;
    }
    // True only when the walk reaches the window; a chain that ends without passing through it
    // gives false.
    return parent == window;
}

} // namespace

// Parenting to the window deletes the scaler with it. The sizes at construction become the design
// sizes.
ReSize::ReSize(QWidget* window, Hook hook)
    : QObject(window)
    , m_window(window)
    , m_hook(std::move(hook))
{
    setObjectName(QStringLiteral("ReSize1"));
    rescan();
    window->installEventFilter(this);
}

QString ReSize::typeName(const QWidget* control)
{
    const QVariant named = control->property("resizeType");
    if (named.isValid())
        return named.toString();
    const QString className = QString::fromLatin1(control->metaObject()->className());
    // Checked by class name before the QPushButton test, so a class of that name keeps its own
    // name even if it derives from QPushButton.
    if (className == QLatin1String("CustomButton"))
        return className;
    if (qobject_cast<const QPushButton*>(control))
        return QStringLiteral("CommandButton");
    if (qobject_cast<const QCheckBox*>(control))
        return QStringLiteral("CheckBox");
    if (qobject_cast<const QRadioButton*>(control))
        return QStringLiteral("OptionButton");
    if (qobject_cast<const QComboBox*>(control))
        return QStringLiteral("ComboBox");
    if (qobject_cast<const QLineEdit*>(control) || qobject_cast<const QPlainTextEdit*>(control) ||
        qobject_cast<const QTextEdit*>(control))
        return QStringLiteral("TextBox");
    if (qobject_cast<const QListView*>(control))
        return QStringLiteral("ListBox");
    if (qobject_cast<const QTabWidget*>(control))
        return QStringLiteral("C1Tab");
    // QLabel derives from QFrame, so it must be tested before "Shape". Scroll areas such as list
    // and text views are kept out of "Shape".
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->pixmap().isNull() ? QStringLiteral("Label") : QStringLiteral("Image");
    if (qobject_cast<const QFrame*>(control) && !qobject_cast<const QAbstractScrollArea*>(control))
        return QStringLiteral("Shape");
    return className;
}

void ReSize::rescan()
{
    m_design.clear();
    m_order.clear();
    m_designSize = m_window->size();
    // findChildren lists parents before their children.
    const QList<QWidget*> all = m_window->findChildren<QWidget*>();
    for (QWidget* control : all) {
        // Child top-level windows, such as dialogs, are skipped.
        if (control->isWindow() || inLayout(control))
            continue;
        if (!insideContainers(control, m_window))
            continue;
        m_design.insert(control, {control->geometry(), control->font().pointSizeF()});
        m_order << control;
    }
}

void ReSize::apply()
{
    // An empty design size would divide by zero. m_applying stops a nested call made while scaling
    // is under way.
    if (m_designSize.isEmpty() || m_applying)
        return;
    m_applying = true;
    // Design 400×300, now 800×450: the ratios are 2 and 1.5. A control at (10,20), 100×30, 9 pt
    // becomes (20,30), 200×45, 13.5 pt, because the font follows the smaller ratio.
    const qreal xRatio = qreal(m_window->width()) / m_designSize.width();
    const qreal yRatio = qreal(m_window->height()) / m_designSize.height();
    for (const QPointer<QWidget>& control : std::as_const(m_order)) {
        if (!control)
            continue;
        const Design design = m_design.value(control.data());
        ControlSize size{float(design.geometry.height() * yRatio),
                         float(design.geometry.width() * xRatio),
                         float(design.pointSize * std::min(xRatio, yRatio))};
        if (m_hook) {
            // A hook that fails leaves the values as proposed.
            ControlSize proposed = size;
            try {
                m_hook(typeName(control), control, proposed);
                size = proposed;
            } catch (...) {
            }
        }
        // The position is never given to the hook. Width and height are rounded, and negative
        // values become 0.
        control->setGeometry(int(std::lround(design.geometry.x() * xRatio)),
                             int(std::lround(design.geometry.y() * yRatio)),
                             std::max(0, int(std::lround(size.width))),
                             std::max(0, int(std::lround(size.height))));
        // Fonts set in pixels report no positive point size and are left alone. A change of 0.01
        // pt or less skips setFont.
        if (design.pointSize > 0 && size.fontSize > 0 &&
            std::abs(control->font().pointSizeF() - size.fontSize) > 0.01) {
            QFont font = control->font();
            font.setPointSizeF(size.fontSize);
            control->setFont(font);
        }
    }
    m_applying = false;
}

bool ReSize::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        apply();
    // The resize event is passed on, not consumed.
    return QObject::eventFilter(watched, event);
}

} // namespace resize
