#pragma once

#include "common/widgets/FixedBorder.h"
#include "postvane/lists/DelimitedExport.h"

#include <QDialog>
#include <QString>

class CustomButton;
class FilePicker;
class QComboBox;
class QLabel;
class QLineEdit;
class QTreeView;

namespace lists {

// The layout both list export dialogs share: the file picker (folders with the disk list below),
// a file name box and a format list, Cancel and OK (Alt+C, Alt+O). It opens in the last folder
// used, else the user's documents folder, and proposes "<prefix><list>_<YYYYMMDDHHNNSS>.txt".
class ExportDialog : public QDialog
{
    Q_OBJECT

public:
    QString folder() const;
    // Points the folder list (and the drive list) at a folder.
    void setFolder(const QString& path);
    // The folder and the file name box joined.
    QString filePath() const;
    ExportFormat format() const;

    struct Controls
    {
        QLabel* Label4 = nullptr;
        QLabel* Label1 = nullptr;
        QTreeView* Dir1 = nullptr;
        QLabel* Label3 = nullptr;
        QComboBox* Drive1 = nullptr;
        QLabel* Label2 = nullptr;
        QLineEdit* txtFilename = nullptr;
        QLabel* Label5 = nullptr;
        QComboBox* clbFileFormat = nullptr;
        CustomButton* cmdCancel = nullptr;
        CustomButton* cmdOK = nullptr;
    };
    Controls ui;

protected:
    ExportDialog(
        const QString& caption, const QString& intro, const QString& fileName, CloseBox close, QWidget* parent);
    // OK's work; the dialog stays open unless it closes itself.
    virtual void ok() = 0;

private:
    FilePicker* m_picker;
};

// "<prefix><list name as a file name part>_<YYYYMMDDHHNNSS>.txt"
QString proposedFileName(const QString& prefix, const QString& listName, const QDateTime& now);

} // namespace lists
