/*
 * Shows the campaigns whose schedule fell due while the program was closed, one checkable row
 * each, and stores what the user chose. The constructor fills the list with every row unchecked
 * and keeps each campaign's id in its row. Continue, or Alt+O, gathers one choice per row and
 * passes them all to applyMissedScheduleChoices in a single call.
 * ScheduleCheckAtStartupDialog::exec builds the dialog from the campaign context and runs it
 * modally with the arrow pointer in force.
 */
#include "postvane/campaigns/frmScheduleCheckAtStartup.h"

#include "common/core/Trace.h"
#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FixedBorder.h"
#include "common/widgets/Prompt.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

frmScheduleCheckAtStartup::frmScheduleCheckAtStartup(db::Connection& master,
                                                     campaigns::DateOrder order,
                                                     campaigns::Clock now,
                                                     const std::vector<campaigns::MissedCampaign>& missed,
                                                     QWidget* parent)
    : QDialog(parent)
    , m_master(master)
    , m_order(order)
    , m_now(std::move(now))
{
    setObjectName(QStringLiteral("frmScheduleCheckAtStartup"));
    setWindowTitle(QStringLiteral("Schedule Check At Startup"));

    auto* above =
        new QLabel(QStringLiteral("The listed campaigns were scheduled to run while Postvane was shut down.  Check "
                                  "the box if you want Postvane to run the campaign automatically."),
                   this);
    above->setWordWrap(true);
    ui.lbList = new QListWidget(this);
    ui.lbList->setObjectName(QStringLiteral("lbList"));
    // Rows follow the order of `missed`, and Qt::UserRole carries the id that continueClicked
    // reads back, so two campaigns with the same name stay apart.
    for (const campaigns::MissedCampaign& campaign : missed) {
        auto* item = new QListWidgetItem(campaign.name, ui.lbList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::UserRole, campaign.id);
    }
    auto* below = new QLabel(
        QStringLiteral(
            "If you do not select any campaigns, they will be disabled or rescheduled at the next interval."),
        this);
    below->setWordWrap(true);
    ui.cmdContinue = new CustomButton(QStringLiteral("Continue"), this, QSize(88, 30));
    ui.cmdContinue->setObjectName(QStringLiteral("cmdContinue"));

    auto* buttons = ButtonRow({ui.cmdContinue});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(above);
    layout->addWidget(ui.lbList);
    layout->addWidget(below);
    layout->addLayout(buttons);
    // A fixed border, centred on the screen.
    setFixedWidth(420);
    // The width is fixed first, so adjustSize only works out the height the word-wrapped labels
    // need at 420 pixels; that size then becomes the fixed border.
    adjustSize();
    fixWindowBorder(this, size());
    move(screen()->availableGeometry().center() - rect().center());

    connect(ui.cmdContinue, &CustomButton::Click, this, &frmScheduleCheckAtStartup::continueClicked);
    setDialogKeys(this, ui.cmdContinue, nullptr);
    // Alt+O runs the same handler as a click on Continue.
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_O), this),
            &QShortcut::activated,
            this,
            &frmScheduleCheckAtStartup::continueClicked);
}

void frmScheduleCheckAtStartup::continueClicked()
{
    std::vector<campaigns::MissedChoice> choices;
    // Every row gives a choice, checked or not, so unticked campaigns are passed too rather than
    // left out.
    for (int row = 0; row < ui.lbList->count(); ++row) {
        const QListWidgetItem* item = ui.lbList->item(row);
        choices.push_back({item->data(Qt::UserRole).toLongLong(), item->checkState() == Qt::Checked});
    }
    QString error;
    // m_now() is read when Continue is clicked, not when the dialog was built; the dialog is
    // accepted only after this call succeeds.
    if (!campaigns::applyMissedScheduleChoices(m_master, choices, m_now(), m_order, &error)) {
        // Stays open: the rows stored so far keep their new schedule, the user may try again.
        TraceLog(error, true);
        Prompt::message(this,
                        QStringLiteral("The schedules could not be stored:\r\n\r\n") + error,
                        QMessageBox::Ok,
                        QMessageBox::Critical,
                        QStringLiteral("Error"));
        return;
    }
    accept();
}

void ScheduleCheckAtStartupDialog::exec(const std::vector<campaigns::MissedCampaign>& missed)
{
    frmScheduleCheckAtStartup dialog(m_context.master, m_context.dateOrder, m_context.now, missed, m_parent);
    // The start-up may show the hourglass; the user decides with the normal pointer.
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    dialog.exec();
    QGuiApplication::restoreOverrideCursor();
}
