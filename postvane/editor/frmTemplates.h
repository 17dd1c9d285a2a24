#pragma once

#include "postvane/editor/TemplateLibrary.h"

#include <QDialog>

#include <functional>

class AppState;
class CustomButton;
class frmHTMLEditor;
class QLabel;
class QListWidget;

// The templates window: the templates of the program's and the user's folders with the selected
// one's preview picture; sets the default template, imports templates, shows the designs page
// and, in select mode, copies the selected template into the HTML editor.
class frmTemplates : public QDialog
{
    Q_OBJECT

public:
    explicit frmTemplates(AppState& state, QWidget* parent = nullptr);

    struct Controls
    {
        QLabel* Image1 = nullptr;
        QListWidget* lbTemplates = nullptr;
        CustomButton* cmdSetAsDefaultTemplate = nullptr;
        CustomButton* cmdRefreshPreview = nullptr;
        CustomButton* cmdSelect = nullptr;
        CustomButton* cmdExternalTemplates = nullptr;
        CustomButton* cmdImport = nullptr;
        CustomButton* cmdCancel = nullptr;
        CustomButton* cmdClose = nullptr;
    };
    Controls ui;

    // Select mode: Select hands the template's whole text to `target` (the HTML editor's
    // replace-the-message call) and closes. Without a target Select does nothing.
    void setSelectTarget(std::function<void(const QString& document)> target);

    // Shows the window in select mode over the HTML editor: Select replaces its message.
    static void selectInto(AppState& state, frmHTMLEditor& editor);

    // The commands.
    void readFolders();
    void selectTemplate();
    void setAsDefault();
    void openImport();
    void openDesigns();

    // The picture the preview shows now; empty text for none.
    const QString& previewFile() const { return m_previewFile; }

private:
    void buildControls();
    void showPreview();
    // The selected template's name; empty text when none.
    QString selectedName() const;
    void noSelection();

    AppState& m_state;
    editor::TemplateLibrary m_library;
    std::function<void(const QString&)> m_selectTarget;
    QString m_previewFile;
};
