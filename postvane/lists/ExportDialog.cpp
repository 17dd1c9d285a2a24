/*
 * Builds the layout both export dialogs share and leaves OK's work to a subclass through ok(). The
 * FilePicker holds the folder state: folder(), setFolder() and filePath() all go to it, and
 * filePath() joins its folder with the text of the name box. format() reads the format list by
 * index, so the list's items must stay in ExportFormat order. The picker's rememberFolder runs
 * only on accepted, so a cancelled dialog never calls it.
 */
#include "postvane/lists/ExportDialog.h"

#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/FilePicker.h"
#include "common/widgets/FixedBorder.h"
#include "postvane/lists/ListNames.h"
#include "postvane/lists/WindowLook.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTreeView>
#include <QVBoxLayout>

namespace lists {

QString proposedFileName(const QString& prefix, const QString& listName, const QDateTime& now)
{
    // The stamp is 14 digits, year first, 24-hour and zero-padded, so names made from the same
    // list sort by time; prefix "P" and list "A" give "P", then fileNamePart("A"), then "_", the
    // 14 digits and ".txt".
    return prefix + fileNamePart(listName) + QLatin1Char('_') + now.toString(QStringLiteral("yyyyMMddHHmmss")) +
           QStringLiteral(".txt");
}

ExportDialog::ExportDialog(
    const QString& caption, const QString& intro, const QString& fileName, CloseBox close, QWidget* parent)
    : QDialog(parent)
    , m_picker(new FilePicker(this))
{
    ui.Label4 = new QLabel(intro, this);
    // The folder and disk controls come from the picker itself and are taken here only so that ui
    // names every control.
    ui.Label1 = m_picker->folderLabel();
    ui.Dir1 = m_picker->folders();
    ui.Label3 = m_picker->diskLabel();
    ui.Drive1 = m_picker->disks();
    ui.Label2 = new QLabel(QStringLiteral("Enter the filename"), this);
    ui.txtFilename = new QLineEdit(fileName, this);
    ui.Label5 = new QLabel(QStringLiteral("File format"), this);
    ui.clbFileFormat = new QComboBox(this);
    ui.cmdCancel = new CustomButton(QStringLiteral("&Cancel"), this, QSize(72, 30));
    ui.cmdOK = new CustomButton(QStringLiteral("&OK"), this, QSize(72, 30));
    setWindowTitle(caption);
    setModal(true);
    paintWindowGrey(this, parent);
    nameControls({
        {ui.Label4, "Label4"},
        {ui.Label1, "Label1"},
        {ui.Label3, "Label3"},
        {ui.Label2, "Label2"},
        {ui.txtFilename, "txtFilename"},
        {ui.Label5, "Label5"},
        {ui.clbFileFormat, "clbFileFormat"},
        {ui.cmdCancel, "cmdCancel"},
        {ui.cmdOK, "cmdOK"},
    });

    ui.Label4->setWordWrap(true);
    ui.Label2->setBuddy(ui.txtFilename);
    ui.Label5->setBuddy(ui.clbFileFormat);
    // The start of the proposed name in sight, not its end.
    ui.txtFilename->setCursorPosition(0);
    auto* fileColumn = new QVBoxLayout;
    fileColumn->addWidget(ui.Label2);
    fileColumn->addWidget(ui.txtFilename);
    fileColumn->addSpacing(8);
    fileColumn->addWidget(ui.Label5);
    fileColumn->addWidget(ui.clbFileFormat);
    fileColumn->addStretch(1);
    fileColumn->addLayout(ButtonRow({ui.cmdCancel, ui.cmdOK}));
    auto* columns = new QHBoxLayout;
    columns->addWidget(m_picker, 1);
    columns->addLayout(fileColumn, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ui.Label4);
    layout->addLayout(columns, 1);
    ui.Dir1->setMinimumHeight(200);
    fixWindowBorder(this, QSize(520, 360), close);
    setTabOrder(ui.Dir1, ui.Drive1);
    setTabOrder(ui.Drive1, ui.txtFilename);
    setTabOrder(ui.txtFilename, ui.clbFileFormat);
    setTabOrder(ui.clbFileFormat, ui.cmdCancel);
    setTabOrder(ui.cmdCancel, ui.cmdOK);

    // Index 0 is Comma Delimited, so a fresh dialog proposes the comma format.
    ui.clbFileFormat->addItems(exportFormatNames());
    ui.clbFileFormat->setCurrentIndex(0);

    connect(this, &QDialog::accepted, m_picker, &FilePicker::rememberFolder);
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    // A lambda is used because ok() is pure virtual. It runs only after construction has finished,
    // so the subclass's override is reached.
    connect(ui.cmdOK, &CustomButton::Click, this, [this] { ok(); });
    setDialogKeys(this, ui.cmdOK, ui.cmdCancel);
    // Alt+C and Alt+O lead to the same actions as the Cancel and OK buttons.
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this), &QShortcut::activated, this, &QDialog::reject);
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_O), this), &QShortcut::activated, this, [this] { ok(); });
}

QString ExportDialog::folder() const
{
    return m_picker->folder();
}

void ExportDialog::setFolder(const QString& path)
{
    m_picker->setFolder(path);
}

QString ExportDialog::filePath() const
{
    return m_picker->filePath(ui.txtFilename->text());
}

ExportFormat ExportDialog::format() const
{
    // Only index 1 is Tab; any other index gives Comma, including -1 for an empty list.
    return ui.clbFileFormat->currentIndex() == 1 ? ExportFormat::Tab : ExportFormat::Comma;
}

} // namespace lists
