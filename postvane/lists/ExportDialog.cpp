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
    , Label4(new QLabel(intro, this))
    , Label1(new QLabel(QStringLiteral("Folder"), this))
    , Dir1(new QTreeView(this))
    , Label3(new QLabel(QStringLiteral("Disk"), this))
    , Drive1(new QComboBox(this))
    , Label2(new QLabel(QStringLiteral("Enter the filename"), this))
    , txtFilename(new QLineEdit(fileName, this))
    , Label5(new QLabel(QStringLiteral("File format"), this))
    , clbFileFormat(new QComboBox(this))
    , cmdCancel(new CustomButton(QStringLiteral("&Cancel"), this, QSize(72, 30)))
    , cmdOK(new CustomButton(QStringLiteral("&OK"), this, QSize(72, 30)))
    , m_folders(new QFileSystemModel(this))
{
    setWindowTitle(caption);
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    paintWindowGrey(this, parent);
    nameControls({
        {Label4, "Label4"},
        {Label1, "Label1"},
        {Dir1, "Dir1"},
        {Label3, "Label3"},
        {Drive1, "Drive1"},
        {Label2, "Label2"},
        {txtFilename, "txtFilename"},
        {Label5, "Label5"},
        {clbFileFormat, "clbFileFormat"},
        {cmdCancel, "cmdCancel"},
        {cmdOK, "cmdOK"},
    });

    // Design geometry in pixels (15 twips each).
    Label4->setWordWrap(true);
    Label4->setGeometry(8, 8, 478, 48);
    Label1->setGeometry(8, 60, 200, 16);
    Dir1->setGeometry(8, 78, 232, 200);
    Label3->setGeometry(8, 284, 200, 16);
    Drive1->setGeometry(8, 300, 232, 24);
    Label2->setGeometry(252, 60, 232, 16);
    txtFilename->setGeometry(252, 78, 232, 24);
    Label5->setGeometry(252, 110, 232, 16);
    clbFileFormat->setGeometry(252, 128, 232, 24);
    cmdCancel->move(330, 294);
    cmdOK->move(412, 294);
    setFixedSize(494, 336);

    m_folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_folders->setRootPath(QDir::rootPath());
    Dir1->setModel(m_folders);
    Dir1->setHeaderHidden(true);
    for (int column = 1; column < m_folders->columnCount(); ++column)
        Dir1->hideColumn(column);
    connect(Dir1->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (current.isValid())
            m_folder = m_folders->filePath(current);
    });

    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady() && Drive1->findText(volume.rootPath()) < 0)
            Drive1->addItem(volume.rootPath());
    }
    if (Drive1->findText(QDir::rootPath()) < 0)
        Drive1->insertItem(0, QDir::rootPath());

    clbFileFormat->addItems(exportFormatNames());
    clbFileFormat->setCurrentIndex(0);

    setFolder(Prompt::startFolder());
    // The tree fills in as its folders load: the chosen folder stays in view.
    connect(m_folders, &QFileSystemModel::directoryLoaded, this, [this] {
        Dir1->scrollTo(m_folders->index(m_folder), QAbstractItemView::PositionAtCenter);
    });
    connect(this, &QDialog::accepted, this, [this] { Prompt::rememberFolder(m_folder); });
    connect(Drive1, &QComboBox::activated, this, &ExportDialog::driveChanged);
    connect(cmdCancel, &CustomButton::Click, this, &QDialog::reject);
    connect(cmdOK, &CustomButton::Click, this, [this] { ok(); });
    setDialogKeys(this, cmdOK, cmdCancel);
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this), &QShortcut::activated, this, &QDialog::reject);
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_O), this), &QShortcut::activated, this, [this] { ok(); });
}

void ExportDialog::setFolder(const QString& path)
{
    m_folder = QDir::cleanPath(path);
    const QModelIndex index = m_folders->index(m_folder);
    if (index.isValid()) {
        Dir1->setCurrentIndex(index);
        Dir1->scrollTo(index);
    }
    const QString root = QStorageInfo(m_folder).rootPath();
    const int drive = Drive1->findText(root.isEmpty() ? QDir::rootPath() : root);
    if (drive >= 0)
        Drive1->setCurrentIndex(drive);
    // Selecting in the tree may have set the folder from the model; the path asked for holds.
    m_folder = QDir::cleanPath(path);
}

void ExportDialog::driveChanged(int index)
{
    if (index >= 0)
        setFolder(Drive1->itemText(index));
}

QString ExportDialog::filePath() const
{
    return m_folder.endsWith(QLatin1Char('/')) ? m_folder + txtFilename->text()
                                               : m_folder + QLatin1Char('/') + txtFilename->text();
}

ExportFormat ExportDialog::format() const
{
    return clbFileFormat->currentIndex() == 1 ? ExportFormat::Tab : ExportFormat::Comma;
}

} // namespace lists
