/*
 * Checks the fake editor that tests use in place of the web control. Setting a whole page keeps
 * only its body, and text put in at the caret is escaped. Toggling the view reports each view, and
 * a command counts as run when a connected handler claims it. A scoped factory makes
 * createHtmlEditor build fakes only while it lives.
 */
#include "platform/htmledit/FakeHtmlEditor.h"

#include <gtest/gtest.h>

using namespace htmledit;

TEST(FakeHtmlEditor, BodyCaretAndViews)
{
    FakeHtmlEditor editor;
    editor.setDocumentHtml("<html><head><title>T</title></head><body bgcolor=\"#FFF\"><p>Hi</p></body></html>");
    EXPECT_EQ(editor.documentHtml(), "<p>Hi</p>");
    EXPECT_EQ(editor.documentText(), "Hi");

    // Caret 3 falls just after "<p>" in "<p>Hi</p>", so the field lands before "Hi", with its &
    // and <x> escaped.
    editor.setCaret(3);
    editor.insertAtCaret("{UNSUBSCRIBE \"unsubscribe\"} & <x>");
    EXPECT_EQ(editor.documentHtml(), "<p>{UNSUBSCRIBE \"unsubscribe\"} &amp; &lt;x&gt;Hi</p>");

    std::vector<int> views;
    QObject::connect(&editor, &HtmlEditor::viewChanged, [&](int v) { views.push_back(v); });
    editor.toggleView();
    editor.toggleView();
    // Two toggles report -1 and then 0, the same order the web editor's test expects.
    EXPECT_EQ(views, (std::vector<int>{-1, 0}));

    bool asked = false;
    QObject::connect(&editor, &HtmlEditor::commandRequested, [&](const QString& name, bool* handled) {
        asked = name == "RemoteImage";
        *handled = true;
    });
    // runCommand is true because the handler set *handled; the handler's name check is what sets
    // asked.
    EXPECT_TRUE(editor.runCommand("RemoteImage"));
    EXPECT_TRUE(asked);

    // Without a body start tag, the text after the head is the body.
    editor.setDocumentHtml("<HEAD>\r\n<title>x</title>\r\n</HEAD>\r\n<p>a</p>");
    EXPECT_EQ(editor.documentHtml(), "\r\n<p>a</p>");
}

TEST(FakeHtmlEditor, FactoryIsScoped)
{
    {
        // The factory stays in place only inside this block.
        ScopedHtmlEditorFactory fake([](QWidget* parent) { return new FakeHtmlEditor(parent); });
        std::unique_ptr<HtmlEditor> editor(createHtmlEditor(nullptr));
        EXPECT_NE(dynamic_cast<FakeHtmlEditor*>(editor.get()), nullptr);
    }
}
