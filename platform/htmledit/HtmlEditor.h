#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

// The visual HTML editing control: an edit view in which the page itself is edited, and a code
// view of the body's markup. Windows hold it through this interface so tests can hand in the
// string-based FakeHtmlEditor; the real one is WebHtmlEditor.
namespace htmledit {

// The view-changed event's values.
enum class View
{
    Code = -1,
    Edit = 0,
};

// What the page properties show in the edit view (they only change what is shown). Every member
// has an initializer, so a brace list may give only the first few without a warning.
struct BodyLook
{
    QString bgColor{};
    QString background{};
    bool noRepeat = false;
    QString link{};
    QString alink{};
    QString vlink{};
};

// A link as the link dialog shows it: its address and its text.
struct Link
{
    QString address;
    QString text;
};

// What a colour command colours.
enum class ColourTarget
{
    Text,
    Background,
};

class HtmlEditor : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
    ~HtmlEditor() override = default;

    // A whole document, head and body; the control shows it in the edit view.
    virtual void setDocumentHtml(const QString& html) = 0;
    // The markup of the body being edited (what a content file puts inside its BODY element),
    // with the code view's edits when that view is shown. nullopt when it cannot be read.
    virtual std::optional<QString> documentHtml() = 0;
    // The document's text without markup.
    virtual std::optional<QString> documentText() = 0;
    // Puts the text in at the caret of the view that is shown, as text (not markup).
    virtual void insertAtCaret(const QString& text) = 0;
    // Switches between the edit view and the code view; viewChanged follows.
    virtual void toggleView() = 0;
    virtual View view() const = 0;
    // Inserts a picture by its address at the caret.
    virtual void insertImage(const QString& url) = 0;
    // The link at the caret, or no address and the selected text.
    virtual Link selectedLink() = 0;
    // Makes the selection (or the link at the caret) a link to `address` showing `text` (the
    // selection's own text when empty); an empty address removes the link.
    virtual void setLink(const Link& link) = 0;
    // Inserts an empty table at the caret.
    virtual void insertTable(int rows, int columns) = 0;
    // Colours the selection's text or its background ("#RRGGBB").
    virtual void setColour(ColourTarget target, const QString& colour) = 0;
    // Applies the page properties to the body the edit view shows.
    virtual void setBodyLook(const BodyLook& look) = 0;
    // Where the document's relative picture references resolve (a local folder URL ending in
    // "/"); set before setDocumentHtml.
    virtual void setBaseUrl(const QUrl& url) { Q_UNUSED(url); }

signals:
    // Raised before the control runs one of its own commands ("RemoteImage", "Bold", ...); a
    // handler that sets *handled keeps the control from running it. The commands that need the
    // user's answer first ("CreateLink", "InsertTable", "ForeColor", "BackColor", "PictureFile",
    // "RemoteImage") do nothing unless a handler asks and calls the control back.
    void commandRequested(const QString& name, bool* handled);
    void viewChanged(int view);
};

// Makes the control windows use: WebHtmlEditor, or what a test installed.
using HtmlEditorFactory = std::function<HtmlEditor*(QWidget* parent)>;
HtmlEditor* createHtmlEditor(QWidget* parent);

// Installs a factory for its lifetime (tests install the fake).
class ScopedHtmlEditorFactory
{
public:
    explicit ScopedHtmlEditorFactory(HtmlEditorFactory factory);
    ~ScopedHtmlEditorFactory();
    ScopedHtmlEditorFactory(const ScopedHtmlEditorFactory&) = delete;
    ScopedHtmlEditorFactory& operator=(const ScopedHtmlEditorFactory&) = delete;

private:
    HtmlEditorFactory m_previous;
};

} // namespace htmledit
