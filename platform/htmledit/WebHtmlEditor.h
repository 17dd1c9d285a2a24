#pragma once

#include "platform/htmledit/HtmlEditor.h"

#include <QUrl>
#include <QVariant>

#include <optional>

class QPlainTextEdit;
class QStackedWidget;
class QWebEngineView;

namespace htmledit {

// The control on a browser page: the page is editable (designMode), its own scripts never run,
// and every call of ours runs in an isolated script world. The code view is a plain text box
// holding the body's markup; switching back puts that markup into the body only when it changed,
// so what the user did not touch is left as the browser's serialiser gives it.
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
    void setBodyLook(const BodyLook& look) override;

    QWebEngineView* webView() const { return m_web; }
    QPlainTextEdit* codeView() const { return m_code; }

    // Runs our script in the isolated world and waits for its value (and for a pending load);
    // nullopt when the page did not answer in time.
    std::optional<QVariant> runScript(const QString& script);

private:
    void pageLoaded(bool ok);
    bool waitForLoad();
    void runCommand(const QString& name, const QString& script);
    void applyBodyLook();
    void putCodeIntoPage();

    QStackedWidget* m_stack = nullptr;
    QWebEngineView* m_web = nullptr;
    QPlainTextEdit* m_code = nullptr;
    QUrl m_baseUrl;
    View m_view = View::Edit;
    bool m_loaded = true;
    QString m_codeShown; // the markup the code view was filled with
    std::optional<BodyLook> m_look;
};

} // namespace htmledit
