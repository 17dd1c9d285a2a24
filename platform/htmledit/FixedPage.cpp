#include "platform/htmledit/FixedPage.h"

#include "platform/htmledit/PageSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineScript>
#include <QWebEngineSettings>

namespace htmledit {

namespace {

// Each script call carries at most this many characters of the document.
constexpr qsizetype pieceSize = 1 << 20;

const char blankPage[] = "<html><head></head><body></body></html>";

} // namespace

QString jsString(const QString& text)
{
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

FixedPage::FixedPage(QObject* parent)
    : QWebEnginePage(parent)
{
    showWithoutRunning(settings());
    connect(this, &QWebEnginePage::loadFinished, this, &FixedPage::blankLoaded);
}

void FixedPage::showHtml(const QString& html, const QUrl& baseUrl)
{
    m_pending = html;
    m_base = baseUrl;
    m_shown = false;
    ++m_generation;
    if (m_blankReady) {
        fill();
        return;
    }
    if (m_blankLoading)
        return; // the text goes in once the empty page is there
    m_blankLoading = true;
    m_blankBase = baseUrl;
    ++m_blankLoadsExpected;
    setHtml(QString::fromLatin1(blankPage), baseUrl);
}

bool FixedPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame)
{
    // Only our own empty page is ever loaded; it arrives as a data address, which a page's own
    // content cannot open in the main frame.
    if (isMainFrame && m_blankLoadsExpected > 0 && url.scheme() == QLatin1String("data")) {
        --m_blankLoadsExpected;
        return true;
    }
    emit navigationRefused(url);
    return false;
}

void FixedPage::blankLoaded(bool ok)
{
    if (m_blankReady || !m_blankLoading)
        return;
    m_blankLoading = false;
    if (!ok) {
        emit shown(false);
        return;
    }
    m_blankReady = true;
    fill();
}

void FixedPage::fill()
{
    const quint64 generation = m_generation;
    const QString html = std::exchange(m_pending, QString());
    runJavaScript(QStringLiteral("window.pvText = [];"), QWebEngineScript::ApplicationWorld);
    for (qsizetype from = 0; from < html.size(); from += pieceSize)
        runJavaScript(QStringLiteral("window.pvText.push(%1);").arg(jsString(html.mid(from, pieceSize))),
                      QWebEngineScript::ApplicationWorld);
    // The empty page is loaded once; a later base address goes in as a base element.
    const QString base = m_base == m_blankBase ? QString() : m_base.toString(QUrl::FullyEncoded);
    const QString put = QStringLiteral("(function(base) { var t = window.pvText.join(''); delete window.pvText;"
                                       " document.documentElement.innerHTML = t;"
                                       " if (!document.body) document.documentElement.appendChild("
                                       "document.createElement('body'));"
                                       " if (base && document.head) { var e = document.createElement('base');"
                                       " e.href = base; document.head.insertBefore(e, document.head.firstChild); }"
                                       " return %1 == t.length; })(%2)")
                            .arg(QString::number(html.size()), jsString(base));
    runJavaScript(put, QWebEngineScript::ApplicationWorld, [this, generation](const QVariant& done) {
        if (generation != m_generation)
            return;
        m_shown = done.toBool();
        emit shown(m_shown);
    });
}

} // namespace htmledit
