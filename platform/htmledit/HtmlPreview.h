#pragma once

#include <QUrl>
#include <QWidget>

class QTextBrowser;

// A read-only view of an HTML file: a browser page with its scripts off and no reach from the
// local file to remote addresses, or a plain rich-text view where no browser is wanted (tests).
namespace htmledit {

class HtmlPreview : public QWidget
{
    Q_OBJECT

public:
    explicit HtmlPreview(bool browser, QWidget* parent = nullptr);

    // A local file, or about:blank for an empty URL.
    void navigate(const QUrl& url);
    // The browser's ordinary refresh of the page it shows.
    void reload();
    const QUrl& url() const { return m_url; }

private:
    void makeBrowser();

    bool m_browser = false;
    QWidget* m_view = nullptr;
    QTextBrowser* m_text = nullptr;
    QUrl m_url;
};

} // namespace htmledit
