#pragma once

#include "postvane/editor/ContentFile.h"

#include <QDialog>

#include <functional>

class AppState;
class CustomButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace htmledit {
class HtmlEditor;
}

// The HTML message editor: the campaign's content file in the visual control or as raw HTML,
// with the HEAD section and the page properties kept apart in hidden fields and joined with the
// body when it saves. Save writes the file, then the campaign row, and closes.
class frmHTMLEditor : public QDialog
{
    Q_OBJECT

public:
    // `path`: the file the campaign editor hands over; `saved` runs after a save (its preview).
    frmHTMLEditor(
        AppState& state, qint64 campaignId, QString path, std::function<void()> saved = {}, QWidget* parent = nullptr);
    ~frmHTMLEditor() override;

    struct Controls
    {
        CustomButton* cmdInsertMergeFields = nullptr;
        CustomButton* cmdImport = nullptr;
        CustomButton* cmdClearMessage = nullptr;
        CustomButton* cmdTemplates = nullptr;
        QLabel* loadError = nullptr; // why the message could not be opened
        htmledit::HtmlEditor* HTMLed1 = nullptr;
        QPlainTextEdit* txtHTML = nullptr;
        QPushButton* optEditView = nullptr;
        QPushButton* optCodeView = nullptr;
        CustomButton* cmdPageProperties = nullptr;
        QCheckBox* cbDisableWYSIWYG = nullptr;
        CustomButton* cmdCancel = nullptr;
        CustomButton* cmdSave = nullptr;
        // The page-property fields (hidden).
        QPlainTextEdit* txtHead = nullptr;
        QLineEdit* txtBackgroundColor = nullptr;
        QLineEdit* txtBackground = nullptr;
        QCheckBox* cbBackgroundNoRepeat = nullptr;
        QLineEdit* txtLink = nullptr;
        QLineEdit* txtALink = nullptr;
        QLineEdit* txtVLink = nullptr;
    };
    Controls ui;

    // The page-property fields as one value.
    editor::PageProperties pageProperties() const;
    void setPageProperties(const editor::PageProperties& page);

    // Empties the document and the fields (the no-repeat flag stays).
    void ClearMessage();
    // Shows the page-property fields in the visual view.
    void SetDOM();
    // Fills the fields from a whole document.
    void SetHeaderTextBoxes(const QString& document);
    // Puts a whole document into both views and its HEAD and page properties into the fields
    // (import, templates).
    void replaceMessage(const QString& document);

    // The commands.
    [[nodiscard]] bool save();
    void clearMessageAsked();
    void importFile();
    void openPageProperties();
    void openMergeFieldPicker();
    // The picker's target for the view shown: "HTML", or "HTMLNOWYSIWYG" for the raw view.
    QString mergeFieldTarget() const { return m_mergeFieldTarget; }
    // The view switch (cbDisableWYSIWYG): the text travels to the view being shown.
    void switchView();

    // The file text Save would write now; nullopt when the visual view cannot be read.
    std::optional<QString> messageText();

signals:
    // The templates button; the templates window fills this one through replaceMessage().
    void templatesRequested();

protected:
    void done(int result) override;

private:
    void buildControls();
    void createCommandButtons();
    void createViews();
    void createBottomButtons();
    void createPageFields();
    void layOutControls();
    void connectControls();
    void load();
    void applyView(bool raw);
    void viewChanged(int view);
    // The control's commands that need an answer from the user first.
    void editorCommand(const QString& name, bool* handled);
    void insertPictureFile();
    void editLink();
    void insertTable();
    void chooseColour(bool background);

    AppState& m_state;
    qint64 m_campaignId;
    QString m_path;
    QString m_mergeFieldTarget;
    std::function<void()> m_saved;
    bool m_syncingViews = false;
    // The document's markup the page-property fields do not hold (DOCTYPE, <html> tags, the
    // comments after the HEAD, the other BODY attributes): read with the fields, written back
    // with them.
    editor::PageProperties m_kept;
    QString m_loadError; // set: the stored message was not read, so Save must not replace it
};
