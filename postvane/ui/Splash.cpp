/*
 * Builds the splash and About window in code and runs it modally. The constructor creates a
 * version label, a hidden Close button and a single-shot timer, wiring both the timeout and the
 * button to accept. runModal shows the window and spins a local loop until finished; showEvent
 * starts the timer only then, unless setAboutMode has stopped it and shown the button. paintEvent
 * draws the whole picture, with the label and button lying over it.
 */
#include "postvane/ui/Splash.h"

#include "common/core/Version.h"

#include <QEventLoop>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

Splash::Splash(int milliseconds, QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    ui.Label1 = new QLabel(this);
    ui.Timer1 = new QTimer(this);
    ui.Button1 = new QPushButton(QStringLiteral("Close"), this);
    setObjectName(QStringLiteral("Splash"));
    // The label (y 264, height 17) and the button (y 272, height 25, bottom at 297) both fit
    // inside the 300-pixel height.
    setFixedSize(601, 300); // 9015 x 4500 twips
    ui.Label1->setObjectName(QStringLiteral("Label1"));
    ui.Label1->setText(QStringLiteral("Version ") + version::text());
    QFont bold = ui.Label1->font();
    bold.setBold(true);
    ui.Label1->setFont(bold);
    // A transparent background lets the painted gradient show around the version text.
    ui.Label1->setStyleSheet(QStringLiteral("color:black; background:transparent;"));
    ui.Label1->setGeometry(8, 264, 401, 17);
    ui.Button1->setObjectName(QStringLiteral("Button1"));
    ui.Button1->setGeometry(536, 272, 57, 25);
    // Stays hidden for the timed splash; only setAboutMode shows it.
    ui.Button1->hide();
    ui.Timer1->setObjectName(QStringLiteral("Timer1"));
    ui.Timer1->setSingleShot(true);
    ui.Timer1->setInterval(milliseconds);
    // Either path ends in accept, which emits finished and so quits runModal's loop.
    connect(ui.Timer1, &QTimer::timeout, this, &QDialog::accept);
    connect(ui.Button1, &QPushButton::clicked, this, &QDialog::accept);
}

void Splash::runModal()
{
    // Not exec(): a short timer may fire while the window is being shown, before exec's own loop
    // runs, and that loop would then wait for ever.
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    // A window already gone would never emit finished again, so the loop is entered only while it
    // is still up.
    if (isVisible())
        loop.exec();
}

void Splash::showEvent(QShowEvent* event)
{
    // The timer counts from the showing, so it never fires before the modal loop runs.
    if (!m_aboutMode)
        ui.Timer1->start();
    QDialog::showEvent(event);
}

void Splash::setAboutMode()
{
    // Must be set before runModal, since showEvent reads it to skip starting the timer.
    m_aboutMode = true;
    ui.Timer1->stop();
    ui.Button1->show();
}

void Splash::paintEvent(QPaintEvent*)
{
    // The product picture, drawn rather than shipped.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, width(), height());
    sky.setColorAt(0, QColor(0xF4, 0xF6, 0xFA));
    sky.setColorAt(1, QColor(0xC9, 0xD6, 0xEA));
    p.fillRect(rect(), sky);
    // The 54-pixel band is the same height as the rectangle the company name is drawn into below.
    p.fillRect(QRect(0, 0, width(), 54), QColor(0xA8, 0x20, 0x00));

    // A weather vane over an envelope.
    p.setPen(QPen(QColor(0x33, 0x3A, 0x48), 3));
    p.drawLine(470, 80, 470, 220);
    QPolygonF arrow;
    // Shaft from 420 to the tip at 530, then the barbs through (515,98) and (515,122) back to the
    // tip, closing the arrowhead.
    arrow << QPointF(420, 110) << QPointF(530, 110) << QPointF(515, 98) << QPointF(515, 122) << QPointF(530, 110);
    p.drawPolyline(arrow);
    p.setBrush(Qt::white);
    const QRectF envelope(410, 170, 120, 76);
    p.drawRect(envelope);
    // Lines from both top corners to the centre draw the envelope's flap.
    p.drawLine(envelope.topLeft(), envelope.center());
    p.drawLine(envelope.topRight(), envelope.center());

    QFont title = font();
    title.setPointSize(30);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0x1F, 0x2A, 0x44));
    p.drawText(QRect(32, 90, 360, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Postvane"));
    QFont sub = font();
    sub.setPointSize(11);
    p.setFont(sub);
    p.drawText(QRect(34, 150, 360, 30),
               Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("E-mail campaigns for your mailing lists"));
    p.setPen(Qt::white);
    p.drawText(QRect(16, 0, 400, 54), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Orvex Software"));
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.setBrush(Qt::NoBrush);
    // Shrinking by one pixel keeps the right and bottom border lines inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
