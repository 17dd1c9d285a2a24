#include "postvane/lists/ExportDialog.h"

#include "common/widgets/CustomButton.h"
#include "common/widgets/DialogKeys.h"
#include "common/widgets/Prompt.h"
#include "postvane/lists/ListNames.h"
#include "postvane/lists/WindowLook.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QStorageInfo>
#include <QTreeView>

namespace lists {

QString proposedFileName(const QString& prefix, const QString& listName, const QDateTime& now)
{
    return prefix + fileNamePart(listName) + QLatin1Char('_') + now.toString(QStringLiteral("yyyyMMddHHmmss")) +
           QStringLiteral(".txt");
}

ExportDialog::ExportDialog(const QString& caption, const QString& intro, const QString& fileName, QWidget* parent)
    : QDialog(parent)
    , m_folders(new QFileSystemModel(this))
{
    ui.Label4 = new QLabel(intro, this);
    ui.Label1 = new QLabel(QStringLiteral("Folder"), this);
    ui.Dir1 = new QTreeView(this);
    ui.Label3 = new QLabel(QStringLiteral("Disk"), this);
    ui.Drive1 = new QComboBox(this);
    ui.Label2 = new QLabel(QStringLiteral("Enter the filename"), this);
    ui.txtFilename = new QLineEdit(fileName, this);
    ui.Label5 = new QLabel(QStringLiteral("File format"), this);
    ui.clbFileFormat = new QComboBox(this);
    ui.cmdCancel = new CustomButton(QStringLiteral("&Cancel"), this, QSize(72, 30));
    ui.cmdOK = new CustomButton(QStringLiteral("&OK"), this, QSize(72, 30));
    setWindowTitle(caption);
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    paintWindowGrey(this, parent);
    nameControls({
        {ui.Label4, "Label4"},
        {ui.Label1, "Label1"},
        {ui.Dir1, "Dir1"},
        {ui.Label3, "Label3"},
        {ui.Drive1, "Drive1"},
        {ui.Label2, "Label2"},
        {ui.txtFilename, "txtFilename"},
        {ui.Label5, "Label5"},
        {ui.clbFileFormat, "clbFileFormat"},
        {ui.cmdCancel, "cmdCancel"},
        {ui.cmdOK, "cmdOK"},
    });

    // Design geometry in pixels (15 twips each).
    ui.Label4->setWordWrap(true);
    ui.Label4->setGeometry(8, 8, 478, 48);
    ui.Label1->setGeometry(8, 60, 200, 16);
    ui.Dir1->setGeometry(8, 78, 232, 200);
    ui.Label3->setGeometry(8, 284, 200, 16);
    ui.Drive1->setGeometry(8, 300, 232, 24);
    ui.Label2->setGeometry(252, 60, 232, 16);
    ui.txtFilename->setGeometry(252, 78, 232, 24);
    ui.Label5->setGeometry(252, 110, 232, 16);
    ui.clbFileFormat->setGeometry(252, 128, 232, 24);
    ui.cmdCancel->move(330, 294);
    ui.cmdOK->move(412, 294);
    setFixedSize(494, 336);

    m_folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_folders->setRootPath(QDir::rootPath());
    ui.Dir1->setModel(m_folders);
    ui.Dir1->setHeaderHidden(true);
    for (int column = 1; column < m_folders->columnCount(); ++column)
        ui.Dir1->hideColumn(column);
    connect(ui.Dir1->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (current.isValid())
            m_folder = m_folders->filePath(current);
    });

    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady() && ui.Drive1->findText(volume.rootPath()) < 0)
            ui.Drive1->addItem(volume.rootPath());
    }
    if (ui.Drive1->findText(QDir::rootPath()) < 0)
        ui.Drive1->insertItem(0, QDir::rootPath());

    ui.clbFileFormat->addItems(exportFormatNames());
    ui.clbFileFormat->setCurrentIndex(0);

    setFolder(Prompt::startFolder());
    // The tree fills in as its folders load: the chosen folder stays in view.
    connect(m_folders, &QFileSystemModel::directoryLoaded, this, [this] {
        ui.Dir1->scrollTo(m_folders->index(m_folder), QAbstractItemView::PositionAtCenter);
    });
    connect(this, &QDialog::accepted, this, [this] { Prompt::rememberFolder(m_folder); });
    connect(ui.Drive1, &QComboBox::activated, this, &ExportDialog::driveChanged);
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    connect(ui.cmdOK, &CustomButton::Click, this, [this] { ok(); });
    setDialogKeys(this, ui.cmdOK, ui.cmdCancel);
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this), &QShortcut::activated, this, &QDialog::reject);
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_O), this), &QShortcut::activated, this, [this] { ok(); });
}

void ExportDialog::setFolder(const QString& path)
{
    m_folder = QDir::cleanPath(path);
    const QModelIndex index = m_folders->index(m_folder);
    if (index.isValid()) {
        ui.Dir1->setCurrentIndex(index);
        ui.Dir1->scrollTo(index);
    }
    const QString root = QStorageInfo(m_folder).rootPath();
    const int drive = ui.Drive1->findText(root.isEmpty() ? QDir::rootPath() : root);
    if (drive >= 0)
        ui.Drive1->setCurrentIndex(drive);
    // Selecting in the tree may have set the folder from the model; the path asked for holds.
    m_folder = QDir::cleanPath(path);
}

void ExportDialog::driveChanged(int index)
{
    if (index >= 0)
        setFolder(ui.Drive1->itemText(index));
}

QString ExportDialog::filePath() const
{
    return m_folder.endsWith(QLatin1Char('/')) ? m_folder + ui.txtFilename->text()
                                               : m_folder + QLatin1Char('/') + ui.txtFilename->text();
}

ExportFormat ExportDialog::format() const
{
    return ui.clbFileFormat->currentIndex() == 1 ? ExportFormat::Tab : ExportFormat::Comma;
}

} // namespace lists
