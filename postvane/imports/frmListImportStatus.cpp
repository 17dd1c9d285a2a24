/*
 * A top-level progress window that shows a title, a moving picture (or a busy bar when the picture
 * file is missing), a status line and a Stop button. The window only reports the Stop press
 * through its signal. The importing code sets the text with setStatus and reads it back with
 * status. The window is centred on the primary screen when it is built.
 */
#include "postvane/imports/frmListImportStatus.h"

#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FixedBorder.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

frmListImportStatus::frmListImportStatus(const QString& programFolder, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    ui.Label1 = new QLabel(QStringLiteral("Import Status"), this);
    ui.lblRecordCount = new QLabel(this);
    ui.cmdStop = new CustomButton(QStringLiteral("Stop"), this, QSize(72, 28));
    setObjectName(QStringLiteral("frmListImportStatus"));
    setWindowTitle(QStringLiteral("List Import Status"));
    // Qt deletes the window once it closes, so a pointer the opener keeps goes stale from then on.
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(220, 220, 220));
    setPalette(grey);

    ui.Label1->setObjectName(QStringLiteral("Label1"));
    QFont big = ui.Label1->font();
    big.setPointSize(18);
    ui.Label1->setFont(big);
    ui.lblRecordCount->setObjectName(QStringLiteral("lblRecordCount"));
    ui.cmdStop->setObjectName(QStringLiteral("cmdStop"));
    connect(ui.cmdStop, &CustomButton::Click, this, &frmListImportStatus::stopClicked);
    // Stop asks before it stops, so Esc may press it too.
    setDialogKeys(this, ui.cmdStop, ui.cmdStop);

    // The animation of the program folder; a moving bar when the picture is not there.
    const QString picture = QDir(programFolder).filePath(QStringLiteral("MovingRecords.gif"));
    if (QFileInfo(picture).isFile()) {
        auto* label = new QLabel(this);
        // The movie is parented to its label, so it is deleted along with the label.
        auto* movie = new QMovie(picture, QByteArray(), label);
        label->setMovie(movie);
        movie->start();
        ui.AniGif1 = label;
    } else {
        auto* bar = new QProgressBar(this);
        // A range of 0 to 0 turns the Qt progress bar into a busy indicator with no percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        ui.AniGif1 = bar;
    }
    ui.AniGif1->setObjectName(QStringLiteral("AniGif1"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ui.Label1, 0, Qt::AlignHCenter);
    layout->addWidget(ui.AniGif1);
    layout->addWidget(ui.lblRecordCount);
    layout->addWidget(ui.cmdStop, 0, Qt::AlignHCenter);
    fixWindowBorder(this, QSize(360, 200));

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // move sets the top-left corner, so subtracting the window's own centre puts the window's
        // centre on the centre of the free screen area.
        move(area.center() - rect().center());
    }
}

void frmListImportStatus::setStatus(const QString& text)
{
    ui.lblRecordCount->setText(text);
    // repaint paints at once rather than waiting for the event loop, so each new count shows up
    // while the import keeps the thread busy.
    ui.lblRecordCount->repaint();
}

QString frmListImportStatus::status() const
{
    return ui.lblRecordCount->text();
}
