#pragma once

#include <QDialog>

class AppState;
class CustomButton;
class QPlainTextEdit;

// The plain-text message editor: edits tblCampaigns.PlainTextMessage of one campaign, which Save
// stores at once (whatever the campaign editor does later). Text can be typed, imported from a
// file, taken from the campaign's HTML message, and merge fields inserted from the picker.
class frmPlainTextEditor : public QDialog
{
    Q_OBJECT

public:
    // `htmlFile`: the campaign's HTML message file, which the copy command reads.
    frmPlainTextEditor(AppState& state, qint64 campaignId, QString htmlFile, QWidget* parent = nullptr);

    struct Controls
    {
        QPlainTextEdit* txtPlainText = nullptr;
        CustomButton* cmdInsertMergeFields = nullptr;
        CustomButton* cmdImport = nullptr;
        CustomButton* cmdClearMessage = nullptr;
        CustomButton* cmdCopyPlainText = nullptr;
        CustomButton* cmdCancel = nullptr;
        CustomButton* cmdSave = nullptr;
    };
    Controls ui;

    // The commands.
    void openMergeFieldPicker();
    // The picker's target: this window's text box.
    static QString mergeFieldTarget() { return QStringLiteral("PLAINTEXT"); }
    void importFile();
    void clearMessage();
    void copyFromHtml();
    // Stores the text and closes; on failure says why and stays open.
    void save();

private:
    void buildControls();
    void load();

    AppState& m_state;
    qint64 m_campaignId;
    QString m_htmlFile;
};
