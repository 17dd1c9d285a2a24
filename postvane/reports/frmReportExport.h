#pragma once

#include <QDateTime>
#include <QDialog>
#include <QPointer>

#include <functional>

class AppState;
class CustomButton;
class FilePicker;
class QComboBox;
class QLineEdit;
class QTreeView;
class frmReports;

// The export dialog: a folder, a file name and a format for the report the reports window last
// rendered. An existing file is replaced only after the user agreed.
class frmReportExport : public QDialog
{
    Q_OBJECT

public:
    frmReportExport(AppState& state, frmReports* reports, QWidget* parent = nullptr);

    struct Controls
    {
        QTreeView* Dir1 = nullptr;
        QComboBox* Drive1 = nullptr;
        QLineEdit* txtFilename = nullptr;
        QComboBox* clbFileFormat = nullptr;
        CustomButton* cmdOK = nullptr;
        CustomButton* cmdCancel = nullptr;
    } ui;

    QString folder() const;
    void setFolder(const QString& path);
    // The time of the suggested name (tests fix it).
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

public slots:
    // Suggests "<sRender>_<YYYYMMDDHHNNSS>.<extension>" for the format chosen.
    void suggestFileName();
    void exportFile();

private:
    void makeControls();
    void layOut();
    void connectControls();

    AppState& m_state;
    QPointer<frmReports> m_reports;
    FilePicker* m_picker;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTime(); };
};
