/*
 * Keeps one process-wide factory slot. createHtmlEditor uses it when it is set and builds a
 * WebHtmlEditor otherwise.
 */
#include "platform/htmledit/HtmlEditor.h"

#include "platform/htmledit/WebHtmlEditor.h"

namespace htmledit {

namespace {

HtmlEditorFactory& installedFactory()
{
    static HtmlEditorFactory factory;
    return factory;
}

} // namespace

HtmlEditor* createHtmlEditor(QWidget* parent)
{
    if (const HtmlEditorFactory& factory = installedFactory())
        return factory(parent);
    return new WebHtmlEditor(parent);
}

// Nested scopes restore their factories in reverse order.
ScopedHtmlEditorFactory::ScopedHtmlEditorFactory(HtmlEditorFactory factory)
    : m_previous(std::exchange(installedFactory(), std::move(factory)))
{}

ScopedHtmlEditorFactory::~ScopedHtmlEditorFactory()
{
    installedFactory() = std::move(m_previous);
}

} // namespace htmledit
