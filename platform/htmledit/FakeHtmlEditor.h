#pragma once

#include "platform/htmledit/HtmlEditor.h"

// A string-based stand-in for window tests: the document is a string, the body markup is what
// stands between the body tags, the caret is an offset into it (its end unless a test moves it).
namespace htmledit {

class FakeHtmlEditor final : public HtmlEditor
{
    Q_OBJECT

public:
    explicit FakeHtmlEditor(QWidget* parent = nullptr);

    void setDocumentHtml(const QString& html) override;
    std::optional<QString> documentHtml() override { return m_body; }
    std::optional<QString> documentText() override;
    void insertAtCaret(const QString& text) override;
    void toggleView() override;
    View view() const override { return m_view; }
    void insertImage(const QString& url) override;
    void setBodyLook(const BodyLook& look) override { m_look = look; }
    Link selectedLink() override { return {}; }
    void setLink(const Link& link) override;
    void insertTable(int rows, int columns) override;
    void setColour(ColourTarget target, const QString& colour) override;

    // What a test checks or sets.
    const QString& document() const { return m_document; }
    const BodyLook& bodyLook() const { return m_look; }
    void setBody(const QString& body);
    void setCaret(qsizetype caret) { m_caret = caret; }
    // Runs one of the control's commands as a user's click would, raising commandRequested first;
    // true when a handler took it.
    bool runCommand(const QString& name);

private:
    void insertMarkup(const QString& markup);

    QString m_document;
    QString m_body;
    qsizetype m_caret = 0;
    View m_view = View::Edit;
    BodyLook m_look;
};

} // namespace htmledit
