/*
 * The tree shows only folders from a QFileSystemModel; a combo box lists volume roots; a file
 * list, present only when patterns are given, is filled from QDir. m_folder is the one current
 * folder: setFolder, a tree selection and a disk choice each set it, refill the files and emit
 * folderChanged. The model loads folders in the background, so directoryLoaded keeps the chosen
 * folder centred while m_followFolder holds; a press or scroll in the tree clears it. The first
 * folder comes from Prompt::startFolder.
 */
#include "common/widgets/FilePicker.h"

#include "common/widgets/Prompt.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QStorageInfo>
#include <QTreeView>

#include <algorithm>

FilePicker::FilePicker(QWidget* parent, QStringList filePatterns)
    : QWidget(parent)
    , m_patterns(std::move(filePatterns))
    , m_model(new QFileSystemModel(this))
    , m_folderLabel(new QLabel(QStringLiteral("Folder"), this))
    , m_tree(new QTreeView(this))
    , m_diskLabel(new QLabel(QStringLiteral("Disk"), this))
    , m_disks(new QComboBox(this))
{
    m_tree->setObjectName(QStringLiteral("Dir1"));
    m_disks->setObjectName(QStringLiteral("Drive1"));
    // The model lists folders only; files come from fillFiles.
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    // The model is rooted at the filesystem root so that any folder path can be indexed.
    m_model->setRootPath(QDir::rootPath());
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    // Only the name column stays; size, type and date are hidden.
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_tree->hideColumn(column);
    m_folderLabel->setBuddy(m_tree);
    m_diskLabel->setBuddy(m_disks);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_folderLabel, 0, 0);
    layout->addWidget(m_tree, 1, 0);
    layout->addWidget(m_diskLabel, 2, 0);
    layout->addWidget(m_disks, 3, 0);
    layout->setRowStretch(1, 1);
    if (!m_patterns.isEmpty()) {
        m_files = new QListWidget(this);
        m_files->setObjectName(QStringLiteral("File1"));
        m_filesLabel = new QLabel(QStringLiteral("Files"), this);
        m_filesLabel->setBuddy(m_files);
        layout->addWidget(m_filesLabel, 0, 1);
        layout->addWidget(m_files, 1, 1, 3, 1);
        connect(m_files, &QListWidget::itemDoubleClicked, this, [this](const QListWidgetItem* item) {
            // Only the name is emitted; filePath joins it to the folder.
            emit fileActivated(item->text());
        });
    }
    // As they stand: down the left column (the folders, the disk under them), then the files.
    setTabOrder(m_tree, m_disks);
    if (m_files)
        setTabOrder(m_disks, m_files);

    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // setFolder stores the folder before selecting it, so the change this causes returns here
        // without a second refill or signal.
        if (!current.isValid() || m_model->filePath(current) == m_folder)
            return;
        m_folder = m_model->filePath(current);
        fillFiles();
        emit folderChanged(m_folder);
    });
    // Any press on an item or scroll action means the user has taken over the view.
    connect(m_tree, &QAbstractItemView::pressed, this, [this] { m_followFolder = false; });
    connect(m_tree->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_followFolder = false; });
    connect(m_model, &QFileSystemModel::directoryLoaded, this, &FilePicker::keepFolderInSight);
    connect(m_disks, &QComboBox::activated, this, &FilePicker::diskChosen);

    fillDisks();
    setFolder(Prompt::startFolder());
}

void FilePicker::fillDisks()
{
    QStringList roots;
    // Only valid, ready volumes are listed; the filesystem root is always added, then duplicates
    // are dropped and the list is sorted.
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady())
            roots << volume.rootPath();
    }
    roots << QDir::rootPath();
    roots.removeDuplicates();
    std::sort(roots.begin(), roots.end());
    m_disks->addItems(roots);
}

void FilePicker::setFolder(const QString& path)
{
    const QString folder = QDir::cleanPath(path);
    m_folder = folder;
    const QModelIndex index = m_model->index(folder);
    if (index.isValid()) {
        m_tree->setCurrentIndex(index);
        m_tree->expand(index);
    }
    // Selecting in the tree may have set the folder from the model; the path asked for holds.
    m_folder = folder;
    m_followFolder = true;
    keepFolderInSight();
    // The disk list shows the volume that holds the folder: the longest root it starts with.
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < m_disks->count(); ++i) {
        const QString root = m_disks->itemText(i);
        // With roots "/" and "/home", the folder "/home/user/docs" starts with both, and "/home"
        // wins as the longer.
        if (folder.startsWith(root) && root.size() > bestLength) {
            best = i;
            bestLength = root.size();
        }
    }
    // When no root matches, the disk list keeps its current choice.
    if (best >= 0)
        m_disks->setCurrentIndex(best);
    fillFiles();
    emit folderChanged(m_folder);
}

void FilePicker::keepFolderInSight()
{
    if (!m_followFolder)
        return;
    const QModelIndex index = m_model->index(m_folder);
    if (index.isValid())
        m_tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void FilePicker::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Before the tree had its size it could not scroll.
    keepFolderInSight();
}

void FilePicker::diskChosen(int index)
{
    if (index < 0)
        return;
    const QString root = m_disks->itemText(index);
    // A root that is no longer a folder, such as a removed disk, brings up a message and leaves
    // the folder unchanged.
    if (!QFileInfo(root).isDir()) {
        Prompt::message(this, QStringLiteral("The disk %1 is not available.").arg(root));
        return;
    }
    setFolder(root);
}

void FilePicker::fillFiles()
{
    if (!m_files)
        return;
    m_files->clear();
    // Only file names, sorted by name without regard to case.
    m_files->addItems(QDir(m_folder).entryList(m_patterns, QDir::Files, QDir::Name | QDir::IgnoreCase));
}

QString FilePicker::filePath(const QString& fileName) const
{
    // A root already ends in a slash: "/" with "a.txt" gives "/a.txt", not "//a.txt".
    return m_folder.endsWith(QLatin1Char('/')) ? m_folder + fileName : m_folder + QLatin1Char('/') + fileName;
}

QString FilePicker::selectedFile() const
{
    if (!m_files)
        return {};
    const QListWidgetItem* item = m_files->currentItem();
    // A current item that is no longer selected counts as no choice.
    return item && item->isSelected() ? item->text() : QString();
}

void FilePicker::rememberFolder() const
{
    Prompt::rememberFolder(m_folder);
}
