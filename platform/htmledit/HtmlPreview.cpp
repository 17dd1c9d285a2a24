#include "platform/htmledit/HtmlPreview.h"

#include "platform/htmledit/FixedPage.h"

#include <QFile>
#include <QLayout>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace htmledit {

HtmlPreview::HtmlPreview(bool browser, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_browser = browser;
    if (!browser) {
        m_text = new QTextBrowser(this);
        m_text->setOpenLinks(false);
        m_view = m_text;
        layout->addWidget(m_view);
    }
}

void HtmlPreview::makeBrowser()
{
    // Made when there is first something to show: a blank page needs no browser.
    auto* view = new QWebEngineView(this);
    view->setPage(new FixedPage(view));
    m_view = view;
    layout()->addWidget(m_view);
}

namespace {

// Message files are UTF-8 or, from older programs, Windows-1252; the browser is told which.
QString fileText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder ansi("windows-1252");
    return ansi.isValid() ? QString(ansi(bytes)) : QString::fromLatin1(bytes);
}

} // namespace

void HtmlPreview::navigate(const QUrl& url)
{
    m_url = url.isEmpty() ? QUrl(QStringLiteral("about:blank")) : url;
    const QString text = m_url.isLocalFile() ? fileText(m_url.toLocalFile()) : QString();
    if (m_browser && !m_view) {
        if (!m_url.isLocalFile())
            return;
        makeBrowser();
    }
    if (auto* view = qobject_cast<QWebEngineView*>(m_view)) {
        // Only a local file is ever shown; the page never goes anywhere else.
        static_cast<FixedPage*>(view->page())->showHtml(text, m_url);
        return;
    }
    if (m_text)
        m_text->setHtml(text);
}

void HtmlPreview::reload()
{
    navigate(m_url);
}

} // namespace htmledit
