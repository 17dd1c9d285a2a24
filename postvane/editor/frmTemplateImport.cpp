#include "postvane/editor/frmTemplateImport.h"

#include "common/widgets/ButtonRow.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Prompt.h"
#include "postvane/editor/PictureButton.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QStandardPaths>
#include <QTreeView>
#include <QVBoxLayout>

frmTemplateImport::frmTemplateImport(editor::TemplateLibrary library, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_library(std::move(library))
{
    setObjectName(QStringLiteral("frmTemplateImport"));
    setWindowTitle(QStringLiteral("Template Import"));
    setWindowIcon(QApplication::windowIcon());
    buildControls();
    setFolder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

void frmTemplateImport::buildControls()
{
    ui.Label4 = new QLabel(QStringLiteral("This form can be used to import new templates into Postvane for use in any "
                                          "campaign.  Select the file to import below:"),
                           this);
    ui.Label4->setObjectName(QStringLiteral("Label4"));
    ui.Label4->setWordWrap(true);
    ui.Drive1 = new QComboBox(this);
    ui.Drive1->setObjectName(QStringLiteral("Drive1"));
    for (const QFileInfo& drive : QDir::drives())
        ui.Drive1->addItem(drive.absoluteFilePath());
    m_folders = new QFileSystemModel(this);
    m_folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    m_folders->setRootPath(QDir::rootPath());
    ui.Dir1 = new QTreeView(this);
    ui.Dir1->setObjectName(QStringLiteral("Dir1"));
    ui.Dir1->setModel(m_folders);
    for (int column = 1; column < m_folders->columnCount(); ++column)
        ui.Dir1->hideColumn(column);
    ui.Dir1->setHeaderHidden(true);
    ui.File1 = new QListWidget(this);
    ui.File1->setObjectName(QStringLiteral("File1"));
    ui.cmdOK = pictureButton(this, "cmdOK", QStringLiteral("OK"));
    ui.cmdCancel = pictureButton(this, "cmdCancel", QStringLiteral("Cancel"));

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Folder"), this), 0, 0);
    grid->addWidget(ui.Dir1, 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("HTML Files"), this), 0, 1);
    grid->addWidget(ui.File1, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Disk"), this), 2, 0);
    grid->addWidget(ui.Drive1, 3, 0);
    auto* buttons = ButtonRow({ui.cmdOK, ui.cmdCancel});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ui.Label4);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    resize(560, 420);

    connect(ui.Drive1, &QComboBox::textActivated, this, &frmTemplateImport::setFolder);
    connect(ui.Dir1, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        setFolder(m_folders->filePath(index));
    });
    connect(ui.File1, &QListWidget::itemDoubleClicked, this, &frmTemplateImport::importSelected);
    connect(ui.cmdOK, &CustomButton::Click, this, &frmTemplateImport::importSelected);
    connect(ui.cmdCancel, &CustomButton::Click, this, &QDialog::reject);
}

void frmTemplateImport::setFolder(const QString& folder)
{
    m_folder = folder;
    const QModelIndex index = m_folders->index(folder);
    if (index.isValid()) {
        ui.Dir1->setCurrentIndex(index);
        ui.Dir1->scrollTo(index);
    }
    ui.File1->clear();
    ui.File1->addItems(QDir(folder).entryList(
        {QStringLiteral("*.html"), QStringLiteral("*.htm")}, QDir::Files, QDir::Name | QDir::IgnoreCase));
}

void frmTemplateImport::importSelected()
{
    const QListWidgetItem* item = ui.File1->currentItem();
    const QString name = item && item->isSelected() ? item->text() : QString();
    const QString path = QDir(m_folder).filePath(name);
    if (name.isEmpty() || !QFileInfo(path).isFile()) {
        Prompt::message(this,
                        QStringLiteral("File could not be found or is not accessable"),
                        QMessageBox::Ok,
                        QMessageBox::Critical,
                        QStringLiteral("Error"));
        return;
    }
    QString error;
    if (!m_library.importTemplate(path, &error)) {
        Prompt::message(this, error, QMessageBox::Ok, QMessageBox::Critical, QStringLiteral("Error"));
        return;
    }
    accept();
}
