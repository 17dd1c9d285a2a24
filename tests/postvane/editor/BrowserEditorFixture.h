/*
 * Extends the editor fixture for tests that open the HTML editor window over the fixture
 * campaign's content file. Helpers read and write that file directly, open a shown window on it,
 * and reach the window's browser editor widget. SetUp runs the base fixture first, so the state
 * and the campaign exist before any window is made.
 */
#pragma once

#include "EditorFixture.h"
#include "platform/htmledit/WebHtmlEditor.h"
#include "postvane/editor/ContentFile.h"
#include "postvane/editor/frmHTMLEditor.h"

#include <QFile>

#include <memory>

// The HTML editor window on the real browser control, over the campaign's content file.
class BrowserEditorTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // The variable is set before any window is opened, so the browser control starts without
        // its sandbox.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }

    QString path() const { return editor::ContentFilePath(state->dataPath(), campaign); }
    QByteArray fileBytes() const
    {
        QFile file(path());
        // A file that cannot be opened reads as a marker text, so it never equals the expected
        // contents.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    void writeFile(const QByteArray& bytes)
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    std::unique_ptr<frmHTMLEditor> open()
    {
        auto window = std::make_unique<frmHTMLEditor>(*state, campaign, path());
        window->show();
        return window;
    }
    static htmledit::WebHtmlEditor& web(frmHTMLEditor& window)
    {
        return *static_cast<htmledit::WebHtmlEditor*>(window.ui.HTMLed1);
    }
};
