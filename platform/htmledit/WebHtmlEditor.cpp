#include "platform/htmledit/WebHtmlEditor.h"

#include "platform/htmledit/PageSettings.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <memory>

namespace htmledit {

namespace {

constexpr int scriptTimeoutMs = 10000;

// A JavaScript string literal of the text.
QString jsString(const QString& text)
{
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

// The edited page never leaves: links are not followed, forms not sent.
class EditorPage final : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl&, NavigationType type, bool) override
    {
        return type != NavigationTypeLinkClicked && type != NavigationTypeFormSubmitted &&
               type != NavigationTypeBackForward;
    }
};

// Puts the caret at the end of the body when the page has none yet (nothing clicked).
const char caretScript[] = "var s = window.getSelection();"
                           "if (!s.rangeCount || !document.body.contains(s.anchorNode)) {"
                           "  var r = document.createRange(); r.selectNodeContents(document.body);"
                           "  r.collapse(false); s.removeAllRanges(); s.addRange(r); }";

// The parser keeps the line break after a body start tag and moves the line ends after the body
// end tag into the body. Dropped here, so a message opened and saved again stays as it was
// instead of gaining blank lines with every save.
QString trimBodyEnds(QString html)
{
    if (html.startsWith(QLatin1Char('\n')))
        html.remove(0, 1);
    qsizetype end = html.size();
    while (end > 0 && (html.at(end - 1) == u' ' || html.at(end - 1) == u'\n' || html.at(end - 1) == u'\t' ||
                       html.at(end - 1) == u'\r'))
        --end;
    if (html.mid(end).contains(QLatin1Char('\n')))
        html = html.left(end) + QLatin1Char('\n');
    return html;
}

} // namespace

WebHtmlEditor::WebHtmlEditor(QWidget* parent)
    : HtmlEditor(parent)
{
    setObjectName(QStringLiteral("HTMLed1"));
    m_web = new QWebEngineView(this);
    auto* page = new EditorPage(m_web);
    m_web->setPage(page);
    showWithoutRunning(page->settings());
    connect(m_web, &QWebEngineView::loadFinished, this, &WebHtmlEditor::pageLoaded);

    m_code = new QPlainTextEdit(this);
    m_code->setObjectName(QStringLiteral("codeView"));
    m_code->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_code->setFont(QFont(QStringLiteral("Monospace")));

    m_stack = new QStackedWidget(this);
    m_stack->addWidget(m_web);
    m_stack->addWidget(m_code);

    auto* tools = new QToolBar(this);
    tools->setObjectName(QStringLiteral("editorTools"));
    const auto command = [this, tools](const QString& text, const QString& name, const QString& script) {
        tools->addAction(text, this, [this, name, script] { runCommand(name, script); })->setObjectName(name);
    };
    command(tr("Bold"), QStringLiteral("Bold"), QStringLiteral("document.execCommand('bold')"));
    command(tr("Italic"), QStringLiteral("Italic"), QStringLiteral("document.execCommand('italic')"));
    command(tr("Underline"), QStringLiteral("Underline"), QStringLiteral("document.execCommand('underline')"));
    command(tr("Image from URL"), QStringLiteral("RemoteImage"), QString());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tools);
    layout->addWidget(m_stack, 1);
    setFocusProxy(m_web);
}

WebHtmlEditor::~WebHtmlEditor() = default;

void WebHtmlEditor::setDocumentHtml(const QString& html)
{
    m_loaded = false;
    m_web->setHtml(html, m_baseUrl);
}

void WebHtmlEditor::pageLoaded(bool)
{
    m_loaded = true;
    m_web->page()->runJavaScript(QStringLiteral("document.designMode = 'on';"), QWebEngineScript::ApplicationWorld);
    applyBodyLook();
    if (m_view == View::Code) {
        m_codeShown =
            runScript(QStringLiteral("document.body ? document.body.innerHTML : ''")).value_or(QVariant()).toString();
        m_code->setPlainText(m_codeShown);
    }
}

bool WebHtmlEditor::waitForLoad()
{
    if (m_loaded)
        return true;
    QEventLoop loop;
    QTimer::singleShot(scriptTimeoutMs, &loop, &QEventLoop::quit);
    const auto connection = connect(m_web, &QWebEngineView::loadFinished, &loop, &QEventLoop::quit);
    loop.exec();
    disconnect(connection);
    return m_loaded;
}

std::optional<QVariant> WebHtmlEditor::runScript(const QString& script)
{
    if (!waitForLoad())
        return std::nullopt;
    // The answer may come after we gave up waiting: it then lands in state nobody reads.
    struct Wait
    {
        QEventLoop* loop = nullptr;
        std::optional<QVariant> result;
    };
    auto wait = std::make_shared<Wait>();
    QEventLoop loop;
    wait->loop = &loop;
    m_web->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [wait](const QVariant& value) {
        wait->result = value;
        if (wait->loop)
            wait->loop->quit();
    });
    if (!wait->result) {
        QTimer::singleShot(scriptTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    wait->loop = nullptr;
    return wait->result;
}

std::optional<QString> WebHtmlEditor::documentHtml()
{
    if (m_view == View::Code)
        return m_code->toPlainText();
    const std::optional<QVariant> body = runScript(QStringLiteral("document.body ? document.body.innerHTML : ''"));
    if (!body)
        return std::nullopt;
    return trimBodyEnds(body->toString());
}

std::optional<QString> WebHtmlEditor::documentText()
{
    if (m_view == View::Code)
        putCodeIntoPage(); // the text comes from the page
    const std::optional<QVariant> text = runScript(QStringLiteral("document.body ? document.body.innerText : ''"));
    return text ? std::optional<QString>(text->toString()) : std::nullopt;
}

void WebHtmlEditor::insertAtCaret(const QString& text)
{
    if (m_view == View::Code) {
        m_code->insertPlainText(text);
        m_code->setFocus();
        return;
    }
    runScript(QStringLiteral("if (document.body) { %1 document.execCommand('insertText', false, %2); }")
                  .arg(QLatin1String(caretScript), jsString(text)));
    m_web->setFocus();
}

void WebHtmlEditor::insertImage(const QString& url)
{
    if (m_view == View::Code) {
        m_code->insertPlainText(QStringLiteral("<img src=\"%1\">").arg(url.toHtmlEscaped()));
        return;
    }
    runScript(QStringLiteral("if (document.body) { %1 document.execCommand('insertImage', false, %2); }")
                  .arg(QLatin1String(caretScript), jsString(url)));
}

void WebHtmlEditor::toggleView()
{
    if (m_view == View::Edit) {
        m_codeShown = documentHtml().value_or(QString());
        m_code->setPlainText(m_codeShown);
        m_view = View::Code;
        m_stack->setCurrentWidget(m_code);
    } else {
        putCodeIntoPage();
        m_view = View::Edit;
        m_stack->setCurrentWidget(m_web);
    }
    setFocusProxy(m_stack->currentWidget());
    emit viewChanged(int(m_view));
}

void WebHtmlEditor::putCodeIntoPage()
{
    const QString typed = m_code->toPlainText();
    if (typed == m_codeShown)
        return;
    runScript(QStringLiteral("if (document.body) document.body.innerHTML = %1;").arg(jsString(typed)));
    m_codeShown = typed;
}

void WebHtmlEditor::setBodyLook(const BodyLook& look)
{
    m_look = look;
    if (m_loaded)
        applyBodyLook();
}

void WebHtmlEditor::applyBodyLook()
{
    if (!m_look)
        return;
    const BodyLook& look = *m_look;
    const QString script =
        QStringLiteral("(function(b) { if (!b) return;"
                       " function set(n, v) { if (v) b.setAttribute(n, v); else b.removeAttribute(n); }"
                       " set('bgcolor', %1); set('background', %2); b.style.backgroundRepeat = %3;"
                       " set('link', %4); set('alink', %5); set('vlink', %6);"
                       " if (!b.getAttribute('style')) b.removeAttribute('style'); })(document.body);")
            .arg(jsString(look.bgColor),
                 jsString(look.background),
                 jsString(look.noRepeat ? QStringLiteral("no-repeat") : QString()),
                 jsString(look.link),
                 jsString(look.alink),
                 jsString(look.vlink));
    m_web->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

void WebHtmlEditor::runCommand(const QString& name, const QString& script)
{
    bool handled = false;
    emit commandRequested(name, &handled);
    if (handled || script.isEmpty() || m_view != View::Edit)
        return;
    runScript(script);
}

} // namespace htmledit
