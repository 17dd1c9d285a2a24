#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>

class QWidget;

namespace resize {

// What the hook may change for one control: its new height and width and its font size in
// points, as the scaler proposes them. Writing the control's current value back keeps it.
struct ControlSize
{
    float height = 0;
    float width = 0;
    float fontSize = 0;
};

// Scales every control of a window in proportion when the window changes size: place, height,
// width and font size, measured from the sizes they had when the scaler was attached (or at the
// last rescan()). Controls placed by a Qt layout are left to their layout. Before each control is
// set, the hook is called with the control's type name ("CustomButton", "CommandButton", "Label",
// "TextBox", "CheckBox", "ComboBox", "ListBox", "C1Tab", "Shape", "Image", else the class name;
// a dynamic property "resizeType" names it otherwise) and may keep any of the three values.
class ReSize : public QObject
{
    Q_OBJECT

public:
    using Hook = std::function<void(const QString& typeName, QWidget* control, ControlSize& size)>;

    explicit ReSize(QWidget* window, Hook hook = {});

    void setHook(Hook hook) { m_hook = std::move(hook); }
    // Takes the present sizes as the design again (after controls were added or moved by hand).
    void rescan();
    // Scales now to the window's present size.
    void apply();

    static QString typeName(const QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Design
    {
        QRect geometry;
        qreal pointSize = 0;
    };

    QWidget* m_window;
    QSize m_designSize;
    QHash<QWidget*, Design> m_design;
    QList<QPointer<QWidget>> m_order;
    Hook m_hook;
    bool m_applying = false;
};

} // namespace resize
