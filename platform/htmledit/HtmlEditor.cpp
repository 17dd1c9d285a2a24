#include "platform/htmledit/HtmlEditor.h"

#include "platform/htmledit/FakeHtmlEditor.h"
#ifdef PV_HAVE_WEBENGINE
#include "platform/htmledit/WebHtmlEditor.h"
#endif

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
#ifdef PV_HAVE_WEBENGINE
    return new WebHtmlEditor(parent);
#else
    return new FakeHtmlEditor(parent);
#endif
}

ScopedHtmlEditorFactory::ScopedHtmlEditorFactory(HtmlEditorFactory factory)
    : m_previous(std::exchange(installedFactory(), std::move(factory)))
{}

ScopedHtmlEditorFactory::~ScopedHtmlEditorFactory()
{
    installedFactory() = std::move(m_previous);
}

} // namespace htmledit
