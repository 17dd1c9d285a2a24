#pragma once

#include <QString>
#include <QUrl>
#include <QWebEnginePage>

namespace htmledit {

// A browser page that shows the HTML the program hands it and nothing else: a refresh, link,
// form, script or redirect in that HTML never replaces it, and frames load nothing. The page
// itself is an empty document loaded once; each text goes into it through our own script, in
// pieces, so a document of any size is shown (a page address carries only about 2 MB) and
// showing one never navigates.
class FixedPage final : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit FixedPage(QObject* parent = nullptr);

    // Shows the document; relative references resolve against `baseUrl`. shown() follows.
    void showHtml(const QString& html, const QUrl& baseUrl);
    // True once the latest document is in the page.
    bool isShown() const { return m_shown; }

signals:
    // The latest document is in the page (ok), or it could not be put there.
    void shown(bool ok);
    // The page refused to go to `url`.
    void navigationRefused(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    void blankLoaded(bool ok);
    void fill();

    QString m_pending;
    QUrl m_base;
    QUrl m_blankBase; // the base address the empty page was loaded with
    bool m_blankLoading = false;
    bool m_blankReady = false;
    int m_blankLoadsExpected = 0;
    bool m_shown = false;
    quint64 m_generation = 0;
};

// A JavaScript string literal holding the text.
QString jsString(const QString& text);

} // namespace htmledit
