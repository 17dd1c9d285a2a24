/*
 * Holds small look helpers shared by the list windows: a grey window background, the red title
 * band's style, and object names for controls.
 */
#include "postvane/lists/WindowLook.h"

#include <QColor>
#include <QString>
#include <QWidget>

namespace lists {

void paintWindowGrey(QWidget* window, const QWidget* iconFrom)
{
    window->setAutoFillBackground(true);
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, QColor(0xDC, 0xDC, 0xDC));
    window->setPalette(pal);
    // The icon is taken from iconFrom's top-level window, not from iconFrom itself.
    if (iconFrom)
        window->setWindowIcon(iconFrom->window()->windowIcon());
}

QString titleBandStyle()
{
    return QStringLiteral("background-color: rgb(168, 32, 0); color: white;");
}

void nameControls(std::initializer_list<std::pair<QWidget*, const char*>> controls)
{
    for (const auto& [widget, name] : controls)
        widget->setObjectName(QString::fromLatin1(name));
}

} // namespace lists
