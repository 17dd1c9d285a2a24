#pragma once

#include "platform/htmledit/HtmlPreview.h"

#include <QWidget>

#include <optional>

class AppState;
class CustomButton;
class QCheckBox;
class QLabel;
class QLineEdit;

// The campaign editor's second page, "The Message": sender, reply address, attachment, subject and
// the message source with its two switches. The window loads and saves these controls with the
// campaign row. The preview shows the current HTML file; the built-in HTML editor and an external
// program edit it.
class MessagePage : public QWidget
{
    Q_OBJECT

public:
    MessagePage(AppState& state, qint64 campaignId, QWidget* parent = nullptr);

    struct Controls
    {
        QLineEdit* txtFromName = nullptr;
        QCheckBox* cbIncludeFriendlyName = nullptr;
        QLineEdit* txtFrom = nullptr;
        QLineEdit* txtReplyTo = nullptr;
        QLineEdit* txtAttachment = nullptr;
        CustomButton* cmdBrowseAttachment = nullptr;
        CustomButton* cmdInsertMergeFields = nullptr;
        QLineEdit* txtSubject = nullptr;
        QCheckBox* cbUseFilesForMessageBodies = nullptr;
        QCheckBox* optPlainText = nullptr;
        CustomButton* cmdEditPlainText = nullptr;
        QLabel* lblHTMLPreview = nullptr;
        CustomButton* cmdRefreshPreview = nullptr;
        CustomButton* cmdEditHTML = nullptr;
        CustomButton* cmdExternalEditor = nullptr;
        QLabel* lblHTMLMessageFile = nullptr;
        QLineEdit* txtHTMLMessageFile = nullptr;
        CustomButton* cmdHTMLMessageFileBrowse = nullptr;
        QLabel* lblPlaintextMessageFile = nullptr;
        QLineEdit* txtPlainTextMessageFile = nullptr;
        CustomButton* cmdPlainTextMessageFileBrowse = nullptr;
        htmledit::HtmlPreview* WebBrowser1 = nullptr;
    };
    Controls ui;

    // The HTML body the page shows and the editors work on (set by the message-source rule only).
    const QString& currentHtmlFile() const { return m_currentHtmlFile; }
    // The campaign's own content file: <data folder>/content/<ID>.html.
    QString contentFilePath() const;

    // The Click handling of the file switch and of the plain-text switch.
    void applyMessageSourceRule();
    void applyPlainTextRule();
    // Shows the current HTML file in the preview.
    void UpdateHTMLPreview();

    // The attachment's browse button (also Alt+B of the window).
    void browseAttachment();
    // The HTML editor on the current file (modal), and the external editor.
    void editHtml();
    void openExternalEditor();

signals:
    // The subject's merge-field button: the window opens the picker on the subject.
    void insertMergeFieldRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void createControls();
    void layOutControls();
    void orderTabs();
    void connectControls();
    // A file dialog that starts in, and remembers, the folder of its settings section.
    std::optional<QString> browse(const QString& title, const QString& filter, const QString& key);

    AppState& m_state;
    qint64 m_campaignId;
    QString m_currentHtmlFile;
};
