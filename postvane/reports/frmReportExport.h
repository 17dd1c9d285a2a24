#pragma once

#include <QDateTime>
#include <QDialog>

#include <functional>
#include <memory>

class AppState;
class CustomButton;
class FilePicker;
class QComboBox;
class QLineEdit;
class QTreeView;

namespace report {
class Report;
}

// The export dialog: a folder, a file name and a format for the report the preview shows
// (`render` names it). An existing file is replaced only after the user agreed.
class frmReportExport : public QDialog
{
    Q_OBJECT

public:
    frmReportExport(AppState& state, QString render, std::shared_ptr<report::Report> report, QWidget* parent = nullptr);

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
    // Suggests "<render>_<YYYYMMDDHHNNSS>.<extension>" for the format chosen.
    void suggestFileName();
    void exportFile();

private:
    void makeControls();
    void layOut();
    void connectControls();

    AppState& m_state;
    QString m_render;
    std::shared_ptr<report::Report> m_report;
    FilePicker* m_picker;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTime(); };
};
