/*
 * Builds the merge-field picker: a drag-only list filled from editor::MergeFieldEntries for the
 * target name, with tooltips taken from the user's custom-column captions, plus Insert and Cancel
 * buttons. The Insert button, a double-click on a row and Alt+N all go to insertSelected, which
 * looks the target up in editor::MergeTargets at that moment, writes the entry at its caret and
 * accepts the dialog. Cancel and Alt+C reject it without inserting anything.
 */
#include "postvane/editor/frmInsertMergeFields.h"

#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FixedBorder.h"
#include "postvane/AppState.h"
#include "postvane/config/CustomLabels.h"
#include "postvane/editor/AltShortcut.h"
#include "postvane/editor/MergeFields.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

frmInsertMergeFields::frmInsertMergeFields(AppState& state, QString target, QWidget* parent)
    : QDialog(parent)
    , m_state(state)
    , m_target(std::move(target))
{
    setObjectName(QStringLiteral("frmInsertMergeFields"));
    setWindowTitle(QStringLiteral("Insert Merge Fields"));
    ui.lbMergeFieldList = new QListWidget(this);
    ui.lbMergeFieldList->setObjectName(QStringLiteral("lbMergeFieldList"));
    ui.lbMergeFieldList->setDragEnabled(true);
    ui.lbMergeFieldList->setDragDropMode(QAbstractItemView::DragOnly);
    ui.lbMergeFieldList->addItems(editor::MergeFieldEntries(m_target));
    // Must follow addItems, because it only walks the rows already in the list.
    showCustomCaptions();
    ui.cmdInsert = new CustomButton(QStringLiteral("I&nsert"), this, QSize(72, 28));
    ui.cmdInsert->setObjectName(QStringLiteral("cmdInsert"));
    ui.cmdCancel = new CustomButton(QStringLiteral("&Cancel"), this, QSize(72, 28));
    ui.cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    auto* buttons = ButtonRow({ui.cmdInsert, ui.cmdCancel});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ui.lbMergeFieldList);
    layout->addLayout(buttons);
    // Whole rows only: every field when they fit, so no last row is cut in half.
    constexpr int mostRows = 30;
    // The list is sized to a whole number of rows, between 1 and 30. With 12 entries it is 12 row
    // heights plus two frame widths tall; with 45 entries it stops at 30 rows and scrolls.
    const int rows = qBound(1, ui.lbMergeFieldList->count(), mostRows);
    ui.lbMergeFieldList->setFixedHeight(ui.lbMergeFieldList->sizeHintForRow(0) * rows +
                                        2 * ui.lbMergeFieldList->frameWidth());
    // The width is fixed at 260. The height comes from the layout's hint, which is taken after the
    // list's height has been fixed.
    fixWindowBorder(this, QSize(260, sizeHint().height()));

    connect(ui.cmdInsert, &CustomButton::Click, this, &frmInsertMergeFields::insertSelected);
    connect(ui.lbMergeFieldList, &QListWidget::itemDoubleClicked, this, &frmInsertMergeFields::insertSelected);
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    setDialogKeys(this, ui.cmdInsert, ui.cmdCancel);
    addAltShortcut(this, Qt::Key_N, this, &frmInsertMergeFields::insertSelected);
    addAltShortcut(this, Qt::Key_C, this, &QDialog::reject);
}

void frmInsertMergeFields::showCustomCaptions()
{
    // The captions the user gave the custom columns say which field is which.
    const std::optional<config::CustomLabels> labels = config::readCustomLabels(m_state.masterConnection);
    if (!labels)
        return;
    const std::pair<const char*, QString> captions[] = {{"Numeric1", labels->numeric1},
                                                        {"Numeric2", labels->numeric2},
                                                        {"Numeric3", labels->numeric3},
                                                        {"Text1", labels->text1},
                                                        {"Text2", labels->text2},
                                                        {"Text3", labels->text3}};
    // A row whose field matches no caption, or whose caption is empty, gets no tooltip. When
    // readCustomLabels returns nothing, no row gets one.
    for (int row = 0; row < ui.lbMergeFieldList->count(); ++row) {
        QListWidgetItem* item = ui.lbMergeFieldList->item(row);
        QString field = item->text();
        // Strips the braces so that an entry such as "{Text1}" compares equal to the caption key
        // "Text1".
        field.remove(u'{').remove(u'}');
        for (const auto& [name, caption] : captions) {
            if (field == QLatin1String(name) && !caption.isEmpty())
                item->setToolTip(caption);
        }
    }
}

void frmInsertMergeFields::insertSelected()
{
    const QListWidgetItem* item = ui.lbMergeFieldList->currentItem();
    // A current item that is not selected counts as no choice, so an empty string is passed on.
    const QString entry = item && item->isSelected() ? item->text() : QString();
    // Only a box whose window is still open receives the entry.
    if (editor::MergeTarget* target = editor::MergeTargets::find(m_target)) {
        target->insertAtCaret(entry);
    }
    accept();
}
