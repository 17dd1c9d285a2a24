#pragma once

#include "postvane/editor/TemplateLibrary.h"

#include <QDialog>

class CustomButton;
class FilePicker;
class QComboBox;
class QLabel;
class QListWidget;
class QTreeView;

// The template import dialog: a disk, a folder and the HTML files in it; OK copies the chosen
// file, with its pictures, into the user's templates folder.
class frmTemplateImport : public QDialog
{
    Q_OBJECT

public:
    explicit frmTemplateImport(editor::TemplateLibrary library, QWidget* parent = nullptr);

    struct Controls
    {
        QLabel* Label4 = nullptr;
        QComboBox* Drive1 = nullptr;
        QTreeView* Dir1 = nullptr;
        QListWidget* File1 = nullptr;
        CustomButton* cmdOK = nullptr;
        CustomButton* cmdCancel = nullptr;
    };
    Controls ui;

    // The folder the lists show.
    QString folder() const;
    void setFolder(const QString& folder);
    void importSelected();

private:
    void buildControls();

    editor::TemplateLibrary m_library;
    FilePicker* m_picker = nullptr;
};
