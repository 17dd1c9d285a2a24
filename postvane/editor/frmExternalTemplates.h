#pragma once

#include <QDialog>
#include <QUrl>

class CustomButton;

// The template-designs window: an outside page of e-mail template designs in a browser view
// that runs no page scripts; while no address is set, our own page saying where to set it.
class frmExternalTemplates : public QDialog
{
    Q_OBJECT

public:
    // `webEngine` false shows the page in a plain text view (tests, no network).
    frmExternalTemplates(const QString& programFolder, bool webEngine, QWidget* parent = nullptr);

    // The designs page: the setting WebSites/TemplateDesigns, else guide/designs.htm of the
    // program folder.
    static QUrl designsPage(const QString& programFolder);

    struct Controls
    {
        QWidget* WebBrowser1 = nullptr; // the browser view, or the plain text view
        CustomButton* cmdClose = nullptr;
    };
    Controls ui;
};
