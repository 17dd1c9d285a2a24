/*
 * Shows and edits a campaign's schedule in a fixed-size dialog with a time box, a calendar, a
 * one-time tick box and a repeat count with its interval. The constructor builds the widgets, then
 * fills them from the database through loadScheduleFields. OK and Alt+O both run saveSchedule,
 * which normalises and checks the time, asks about a start in the past and stores through
 * saveScheduleFields. A failed load is kept in m_loadError and blocks every save. Leaving the time
 * box rewrites a readable time in its stored form through the event filter.
 */
#include "postvane/campaigns/frmSchedule.h"

#include "common/core/Trace.h"
#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FixedBorder.h"
#include "common/widgets/Prompt.h"
#include "postvane/campaigns/ScheduleFields.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

frmSchedule::frmSchedule(
    db::Connection& master, qint64 campaignId, campaigns::DateOrder order, campaigns::Clock now, QWidget* parent)
    : QDialog(parent)
    , m_master(master)
    , m_campaignId(campaignId)
    , m_order(order)
    , m_now(std::move(now))
{
    setObjectName(QStringLiteral("frmSchedule"));
    setWindowTitle(QStringLiteral("Schedule"));
    // The widgets must exist before loadSchedule fills them, and the layout buildControls creates
    // is what layout() returns below.
    buildControls();
    loadSchedule();
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    fixWindowBorder(this);
    // Centred on the screen rather than over the window that opened it.
    adjustSize();
    // Uses the size adjustSize has just fixed, so the dialog's centre lands on the centre of the
    // screen.
    move(screen()->availableGeometry().center() - rect().center());
}

void frmSchedule::buildControls()
{
    auto* timeLabel = new QLabel(QStringLiteral("Time to start campaign:"), this);
    ui.txtStartTime = new QLineEdit(this);
    ui.txtStartTime->setObjectName(QStringLiteral("txtStartTime"));
    ui.txtStartTime->setMaxLength(20);
    ui.txtStartTime->setToolTip(QStringLiteral("Next scheduled time in either AM/PM or 24 hour format"));
    // Lets eventFilter see this box lose the focus and rewrite a readable time.
    ui.txtStartTime->installEventFilter(this);
    auto* example = new QLabel(QStringLiteral("(Example: 12:30PM, Clear time to cancel)"), this);
    example->setStyleSheet(QStringLiteral("color: blue"));

    auto* dayLabel = new QLabel(QStringLiteral("Day to start campaign"), this);
    ui.MonthView1 = new QCalendarWidget(this);
    ui.MonthView1->setObjectName(QStringLiteral("MonthView1"));

    ui.cbRunOneTimeOnly = new QCheckBox(QStringLiteral("Run one time only"), this);
    ui.cbRunOneTimeOnly->setObjectName(QStringLiteral("cbRunOneTimeOnly"));
    ui.lblRepeatLabel = new QLabel(QStringLiteral("Repeat every"), this);
    ui.lblRepeatLabel->setObjectName(QStringLiteral("lblRepeatLabel"));
    ui.txtRepeatEvery = new QLineEdit(this);
    ui.txtRepeatEvery->setObjectName(QStringLiteral("txtRepeatEvery"));
    // The longest count that can be typed has three digits, e.g. 999.
    ui.txtRepeatEvery->setMaxLength(3);
    ui.txtRepeatEvery->setToolTip(QStringLiteral("Enter a number of days, weeks, months, etc.  "));
    ui.clbRepeatInterval = new QComboBox(this);
    ui.clbRepeatInterval->setObjectName(QStringLiteral("clbRepeatInterval"));
    ui.clbRepeatInterval->setToolTip(QStringLiteral("Select an interval to run this project"));
    for (const char* interval : campaigns::repeatIntervals)
        ui.clbRepeatInterval->addItem(QString::fromUtf8(interval));
    // No interval is shown until loadSchedule selects the stored one.
    ui.clbRepeatInterval->setCurrentIndex(-1);

    ui.cmdOK = new CustomButton(QStringLiteral("OK"), this, QSize(72, 30));
    ui.cmdOK->setObjectName(QStringLiteral("cmdOK"));
    ui.cmdCancel = new CustomButton(QStringLiteral("Cancel"), this, QSize(72, 30));
    ui.cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    auto* timeRow = new QHBoxLayout;
    timeRow->addWidget(timeLabel);
    timeRow->addWidget(ui.txtStartTime);
    timeRow->addWidget(example);
    auto* repeatRow = new QHBoxLayout;
    repeatRow->addWidget(ui.cbRunOneTimeOnly);
    repeatRow->addStretch();
    repeatRow->addWidget(ui.lblRepeatLabel);
    repeatRow->addWidget(ui.txtRepeatEvery);
    repeatRow->addWidget(ui.clbRepeatInterval);
    auto* buttons = ButtonRow({ui.cmdCancel, ui.cmdOK});
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(timeRow);
    layout->addWidget(dayLabel);
    layout->addWidget(ui.MonthView1);
    layout->addLayout(repeatRow);
    layout->addLayout(buttons);

    // clicked fires only when the user clicks, not on setChecked, so loading calls applyOneTime
    // itself.
    connect(ui.cbRunOneTimeOnly, &QCheckBox::clicked, this, [this](bool ticked) { applyOneTime(ticked); });
    // Picking a day moves the focus to OK, so the next key goes to that button.
    connect(ui.MonthView1, &QCalendarWidget::clicked, this, [this] { ui.cmdOK->setFocus(); });
    connect(ui.cmdOK, &CustomButton::Click, this, &frmSchedule::saveSchedule);
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    setDialogKeys(this, ui.cmdOK, ui.cmdCancel);
    // Alt+C and Alt+O work wherever the focus is.
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this), &QShortcut::activated, this, &QDialog::reject);
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_O), this),
            &QShortcut::activated,
            this,
            &frmSchedule::saveSchedule);
}

void frmSchedule::loadSchedule()
{
    QString error;
    const auto fields = campaigns::loadScheduleFields(m_master, m_campaignId, m_now().date(), m_order, &error);
    if (!fields) {
        // OK would store the empty boxes as "no schedule".
        m_loadError = error;
        TraceLog(error, true);
        // The calendar shows today while no schedule could be read.
        ui.MonthView1->setSelectedDate(m_now().date());
        // This stops clicks on OK, but the Alt+O shortcut still reaches saveSchedule, which
        // refuses the save there.
        ui.cmdOK->setEnabled(false);
        showLoadError();
        return;
    }
    setWindowTitle(fields->caption);
    // An empty stored interval leaves the combo blank. A text not in the list makes findText
    // return -1, which also leaves it blank.
    if (!fields->repeatInterval.isEmpty())
        ui.clbRepeatInterval->setCurrentIndex(ui.clbRepeatInterval->findText(fields->repeatInterval));
    ui.txtStartTime->setText(fields->startTime);
    ui.MonthView1->setSelectedDate(fields->startDate);
    ui.txtRepeatEvery->setText(fields->repeatEvery);
    ui.cbRunOneTimeOnly->setChecked(fields->runOneTimeOnly);
    // setChecked sends no clicked signal, so the one-time state is applied here. When unticked,
    // the boxes stay enabled with the stored count.
    if (fields->runOneTimeOnly)
        applyOneTime(true);
}

void frmSchedule::showLoadError()
{
    Prompt::message(this,
                    QString::fromUtf8(campaigns::scheduleNotLoadedText) + QStringLiteral("\r\n\r\n") + m_loadError,
                    QMessageBox::Ok,
                    QMessageBox::Critical,
                    QStringLiteral("Schedule"));
}

void frmSchedule::applyOneTime(bool ticked)
{
    // Ticked puts "0" in the box and locks the repeat controls; unticked puts "1" and frees them.
    // Either way, whatever count was typed is replaced.
    ui.txtRepeatEvery->setText(campaigns::repeatTextForOneTime(ticked));
    ui.txtRepeatEvery->setEnabled(!ticked);
    ui.lblRepeatLabel->setEnabled(!ticked);
    ui.clbRepeatInterval->setEnabled(!ticked);
}

void frmSchedule::normaliseTimeBox()
{
    // A text that is no time stays as typed, for OK to refuse and the user to mend.
    if (const std::optional<QString> time = campaigns::readStartTime(ui.txtStartTime->text()))
        ui.txtStartTime->setText(*time);
}

void frmSchedule::saveSchedule()
{
    // Reached through Alt+O after a failed load; the reason is shown again.
    if (!m_loadError.isEmpty()) {
        showLoadError();
        return;
    }
    // Alt+O may come while the time box still has the focus: read it as leaving the box would.
    normaliseTimeBox();
    const QString time = ui.txtStartTime->text();
    // Read again after normalising, so only a text that is no time fails here. The box is then
    // selected for retyping.
    if (!campaigns::readStartTime(time)) {
        Prompt::message(this,
                        QString::fromUtf8(campaigns::unreadableTimeText).arg(time),
                        QMessageBox::Ok,
                        QMessageBox::Warning,
                        QStringLiteral("Schedule"));
        ui.txtStartTime->setFocus();
        ui.txtStartTime->selectAll();
        return;
    }
    const QDate date = ui.MonthView1->selectedDate();
    // Only a set time is checked. Yes returns with the dialog open so the date can be changed; No
    // goes on and saves.
    if (!time.isEmpty() && campaigns::scheduleStartIsPast(date, time, m_now()) &&
        Prompt::message(this, QString::fromUtf8(campaigns::pastStartQuestion), QMessageBox::Yes | QMessageBox::No) ==
            QMessageBox::Yes)
        return;

    QString error;
    // The stored count comes from the repeat box text, which is "0" for a one-time run.
    if (!campaigns::saveScheduleFields(m_master,
                                       m_campaignId,
                                       ui.clbRepeatInterval->currentText(),
                                       time,
                                       date,
                                       ui.txtRepeatEvery->text(),
                                       m_order,
                                       &error)) {
        TraceLog(error, true);
        Prompt::message(this,
                        QStringLiteral("The schedule could not be saved: ") + error,
                        QMessageBox::Ok,
                        QMessageBox::Warning,
                        QStringLiteral("Schedule"));
        return;
    }
    // The dialog closes only after the row is written.
    accept();
}

bool frmSchedule::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui.txtStartTime && event->type() == QEvent::FocusOut)
        normaliseTimeBox();
    // The event is passed on unchanged, so the focus change itself goes ahead as normal.
    return QDialog::eventFilter(watched, event);
}
