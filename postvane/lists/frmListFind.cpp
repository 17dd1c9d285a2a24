/*
 * Builds the modeless Find dialog over the list grid and runs its searches. The column combo lists
 * the grid's captions, and the direction combo carries +1 or -1 as item data; both go to the
 * grid's find with the typed text. Find First resets to forward from row 0. Find Next goes from
 * m_startRow, which each hit moves to the row found, so repeated Find Next steps through the
 * matches.
 */
#include "postvane/lists/frmListFind.h"

#include "common/core/Trace.h"
#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FixedBorder.h"
#include "common/widgets/Grid.h"
#include "common/widgets/Prompt.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QVBoxLayout>

frmListFind::frmListFind(Grid& grid, QWidget* parent)
    : QDialog(parent)
    , m_grid(grid)
{
    ui.clbFieldList = new QComboBox(this);
    ui.txtValue1 = new QLineEdit(this);
    ui.clbDirection = new QComboBox(this);
    ui.cmdFindFirst = new CustomButton(QStringLiteral("Fi&nd First"), this, QSize(80, 28));
    ui.cmdFindNext = new CustomButton(QStringLiteral("&Find Next"), this, QSize(80, 28));
    ui.cmdCancel = new CustomButton(QStringLiteral("&Cancel"), this, QSize(80, 28));
    setObjectName(QStringLiteral("frmListFind"));
    setWindowTitle(QStringLiteral("Find"));
    setModal(false);
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(0xDC, 0xDC, 0xDC));
    setPalette(grey);
    ui.clbFieldList->setObjectName(QStringLiteral("clbFieldList"));
    ui.txtValue1->setObjectName(QStringLiteral("txtValue1"));
    ui.clbDirection->setObjectName(QStringLiteral("clbDirection"));
    ui.cmdFindFirst->setObjectName(QStringLiteral("cmdFindFirst"));
    ui.cmdFindNext->setObjectName(QStringLiteral("cmdFindNext"));
    ui.cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    auto* rows = new QGridLayout;
    rows->addWidget(new QLabel(QStringLiteral("Look in"), this), 0, 0);
    rows->addWidget(ui.clbFieldList, 0, 1);
    rows->addWidget(new QLabel(QStringLiteral("Find what: "), this), 1, 0);
    rows->addWidget(ui.txtValue1, 1, 1);
    rows->addWidget(new QLabel(QStringLiteral("Direction"), this), 2, 0);
    rows->addWidget(ui.clbDirection, 2, 1);
    auto* buttons = ButtonRow({ui.cmdFindFirst, ui.cmdFindNext, ui.cmdCancel});
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(rows);
    layout->addLayout(buttons);
    fixWindowBorder(this, QSize(298, 170)); // 4470 x 2550 twips

    // The captions as they stand now, custom ones included; entry i is grid column i + 1.
    for (int column = 1; column <= m_grid.columnCount(); ++column)
        ui.clbFieldList->addItem(m_grid.columnCaption(column));
    ui.clbFieldList->setCurrentIndex(0);
    // The item data is the step handed to the grid's find: 1 forward, -1 backward.
    ui.clbDirection->addItem(QStringLiteral("Look Forward"), 1);
    ui.clbDirection->addItem(QStringLiteral("Look Backwad"), -1);
    ui.clbDirection->setCurrentIndex(0);

    connect(ui.cmdFindFirst, &CustomButton::Click, this, &frmListFind::findFirst);
    connect(ui.cmdFindNext, &CustomButton::Click, this, &frmListFind::findNext);
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::close);
    // Return searches on from the row found, as a person looking through the matches wants.
    setDialogKeys(this, ui.cmdFindNext, ui.cmdCancel);
    // Alt+N and Alt+F run the same searches as the buttons whose captions underline those letters;
    // Alt+C closes.
    const auto key = [this](Qt::Key letter, void (frmListFind::*slot)()) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | letter), this);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    key(Qt::Key_N, &frmListFind::findFirst);
    key(Qt::Key_F, &frmListFind::findNext);
    auto* cancel = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this);
    connect(cancel, &QShortcut::activated, this, &QDialog::close);
}

void frmListFind::findFirst()
{
    // Find First always searches forward from the top, whatever direction was chosen, and leaves
    // Look Forward selected for the Find Next calls after it.
    ui.clbDirection->setCurrentIndex(0);
    m_startRow = 0;
    findNext();
}

void frmListFind::findNext()
{
    // Combo index i is grid column i + 1, as filled in the constructor: the first entry, index 0,
    // searches column 1.
    const int column = ui.clbFieldList->currentIndex() + 1;
    const int direction = ui.clbDirection->currentData().toInt();
    int start = m_startRow;
    QString error;
    if (m_grid.find(column, ui.txtValue1->text(), start, direction, &error)) {
        // The grid takes the focus and the searched column so the cell found is shown, then the
        // dialog is activated again so the next Return or Find Next continues from the match.
        m_grid.setFocus();
        m_grid.setColumn(column);
        m_startRow = m_grid.row();
        activateWindow();
        return;
    }
    // A non-empty error means the search itself failed, not that nothing matched; m_startRow stays
    // where it was in both cases.
    if (!error.isEmpty()) {
        TraceLog(error, true);
        Prompt::message(this, error, QMessageBox::Ok, QMessageBox::Critical, QStringLiteral("Error"));
        return;
    }
    Prompt::message(this,
                    QStringLiteral("No more records were found matching that criteria"),
                    QMessageBox::Ok,
                    QMessageBox::Critical,
                    QStringLiteral("Not Found"));
    // Focus goes back to the value so the user can change it and search again.
    ui.txtValue1->setFocus();
}
