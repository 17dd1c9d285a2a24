#pragma once

#include <QUrl>
#include <QWidget>

// The Getting Started window: the guide (shipped beside the program, or the maker's page) in a
// browser view.
class frmGettingStarted : public QWidget
{
    Q_OBJECT

public:
    // Without `webEngine` the page address is shown in a plain text view and nothing is fetched.
    frmGettingStarted(const QUrl& page, bool webEngine, QWidget* owner = nullptr);

    const QUrl& page() const { return m_page; }
    struct Controls
    {
        QWidget* WebBrowser1 = nullptr; // the browser view, or the plain text view
    } ui;

private:
    QUrl m_page;
};
