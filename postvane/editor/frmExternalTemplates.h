#pragma once

#include <QDialog>
#include <QUrl>

class CustomButton;

// The template-designs window: an outside page of e-mail template designs in a browser view
// that runs no page scripts.
class frmExternalTemplates : public QDialog
{
    Q_OBJECT

public:
    // `webEngine` false shows the page's address in a plain text view (tests, no network).
    explicit frmExternalTemplates(bool webEngine, QWidget* parent = nullptr);

    // The designs page: the setting WebSites/TemplateDesigns, else the maker's page.
    static QUrl designsPage();

    struct Controls
    {
        QWidget* WebBrowser1 = nullptr; // the browser view, or the plain text view
        CustomButton* cmdClose = nullptr;
    };
    Controls ui;
};
