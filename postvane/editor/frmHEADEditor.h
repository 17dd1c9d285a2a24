#pragma once

#include <QDialog>

class CustomButton;
class QPlainTextEdit;
class frmHTMLEditor;

// Edits the HEAD section of the HTML message: the HTML editor's HEAD field, written back on Save.
class frmHEADEditor : public QDialog
{
    Q_OBJECT

public:
    frmHEADEditor(frmHTMLEditor& editor, qint64 campaignId, QWidget* parent = nullptr);

    struct Controls
    {
        QPlainTextEdit* txtHead = nullptr;
        CustomButton* cmdCancel = nullptr;
        CustomButton* cmdSave = nullptr;
    };
    Controls ui;

    void save();

private:
    frmHTMLEditor& m_editor;
};
