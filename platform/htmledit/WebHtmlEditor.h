#pragma once

#include "platform/htmledit/HtmlEditor.h"

#include <QUrl>
#include <QVariant>

#include <optional>

class QAction;
class QComboBox;
class QKeyEvent;
class QPlainTextEdit;
class QStackedWidget;
class QToolBar;
class QWebEngineView;

namespace htmledit {

class FixedPage;

// The control on a browser page: the page is editable (designMode), its own scripts never run,
// it never navigates away from the message, and every call of ours runs in an isolated script
// world. The code view is a plain text box holding the body's markup; switching back puts that
// markup into the body only when it changed, so what the user did not touch is left as the
// browser's serialiser gives it.
class WebHtmlEditor final : public HtmlEditor
{
    Q_OBJECT

public:
    explicit WebHtmlEditor(QWidget* parent = nullptr);
    ~WebHtmlEditor() override;

    void setBaseUrl(const QUrl& url) override { m_baseUrl = url; }

    void setDocumentHtml(const QString& html) override;
    std::optional<QString> documentHtml() override;
    std::optional<QString> documentText() override;
    void insertAtCaret(const QString& text) override;
    void toggleView() override;
    View view() const override { return m_view; }
    void insertImage(const QString& url) override;
    Link selectedLink() override;
    void setLink(const Link& link) override;
    void insertTable(int rows, int columns) override;
    void setColour(ColourTarget target, const QString& colour) override;
    void setBodyLook(const BodyLook& look) override;

    QWebEngineView* webView() const { return m_web; }
    FixedPage* page() const { return m_page; }
    QPlainTextEdit* codeView() const { return m_code; }
    QToolBar* toolBar() const { return m_tools; }

    // Runs our script in the isolated world and waits for its value (and for a pending load);
    // nullopt when the page did not answer in time.
    std::optional<QVariant> runScript(const QString& script);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isCommandKey(const QKeyEvent& event) const;
    void giveCaret();
    void buildToolBar();
    void addFormatChoices();
    void addCommands();
    QAction* addCommand(const QString& name,
                        const QString& text,
                        const QString& tip,
                        const QString& script,
                        const QList<QKeySequence>& keys = {},
                        const QString& icon = {});
    QComboBox* addChoice(const char* name, const QString& tip, const QString& command, const QStringList& items);
    void expectDocumentSize(qsizetype chars);
    void documentShown(bool ok);
    bool waitForLoad();
    // A string the page computes, read in pieces so no size limit of a single answer applies.
    std::optional<QString> readString(const QString& expression);
    void runCommand(const QString& name, const QString& script);
    void updateTools();
    void applyBodyLook();
    void putCodeIntoPage(qsizetype caret);

    QStackedWidget* m_stack = nullptr;
    QWebEngineView* m_web = nullptr;
    FixedPage* m_page = nullptr;
    QPlainTextEdit* m_code = nullptr;
    QToolBar* m_tools = nullptr;
    QUrl m_baseUrl;
    View m_view = View::Edit;
    int m_timeoutMs = 10000; // how long to wait for the page's answer
    QString m_codeShown; // the markup the code view was filled with
    int m_codeLead = 0; // line breaks the page holds before what the code view shows
    std::optional<BodyLook> m_look;
};

} // namespace htmledit
