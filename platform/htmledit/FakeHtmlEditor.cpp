/*
 * Works on strings alone, with nothing rendered. setDocumentHtml keeps the whole document and cuts
 * out the body markup with html::Document. Each insert command builds markup and splices it into
 * that body string at the caret, then moves the caret past it. documentHtml returns the body
 * string, and commands reach the window only through commandRequested.
 */
#include "platform/htmledit/FakeHtmlEditor.h"

#include "platform/html/Document.h"

#include <QRegularExpression>

namespace htmledit {

namespace {

// As a browser serialises a text node: only &, < and > are escaped.
QString textMarkup(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return out;
}

} // namespace

FakeHtmlEditor::FakeHtmlEditor(QWidget* parent)
    : HtmlEditor(parent)
{
    setObjectName(QStringLiteral("HTMLed1"));
}

void FakeHtmlEditor::setDocumentHtml(const QString& html)
{
    m_document = html;
    const html::Document document(html);
    qsizetype from = 0;
    qsizetype to = html.size();
    // The body markup runs from the body element's content to its end tag, or to the end of the
    // text when that end tag is missing. With neither a body nor a closed head, the whole text is
    // taken.
    if (const html::Element* body = document.first(u"body")) {
        from = body->content.start;
        if (body->endTag.isValid())
            to = body->endTag.start;
    } else if (const html::Element* head = document.first(u"head"); head && head->endTag.isValid()) {
        // Like a browser: a head without a body start tag is not body markup.
        from = head->endTag.end;
    }
    setBody(html.mid(from, to - from));
}

void FakeHtmlEditor::setBody(const QString& body)
{
    m_body = body;
    // The caret goes to the end, so successive inserts append in order.
    m_caret = m_body.size();
}

std::optional<QString> FakeHtmlEditor::documentText()
{
    // Removes each run from '<' to the next '>'; entities such as &amp; stay as written.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    return QString(m_body).remove(tag);
}

void FakeHtmlEditor::insertAtCaret(const QString& text)
{
    insertMarkup(textMarkup(text));
}

void FakeHtmlEditor::toggleView()
{
    m_view = m_view == View::Edit ? View::Code : View::Edit;
    emit viewChanged(int(m_view));
}

void FakeHtmlEditor::insertMarkup(const QString& markup)
{
    // setCaret accepts any offset: a caret of 50 on a 10-character body inserts at 10, and a
    // negative caret inserts at 0.
    m_caret = std::clamp<qsizetype>(m_caret, 0, m_body.size());
    m_body.insert(m_caret, markup);
    m_caret += markup.size();
}

void FakeHtmlEditor::insertImage(const QString& url)
{
    insertMarkup(QStringLiteral("<img src=\"%1\">").arg(url.toHtmlEscaped()));
}

void FakeHtmlEditor::setLink(const Link& link)
{
    if (!link.address.isEmpty())
        insertMarkup(QStringLiteral("<a href=\"%1\">%2</a>").arg(link.address.toHtmlEscaped(), textMarkup(link.text)));
}

void FakeHtmlEditor::insertTable(int rows, int columns)
{
    // With 2 rows and 3 columns, this gives a table of two <tr> elements, each holding three empty
    // <td> elements.
    const QString row =
        QStringLiteral("<tr>") + QStringLiteral("<td></td>").repeated(columns) + QStringLiteral("</tr>");
    insertMarkup(QStringLiteral("<table>") + row.repeated(rows) + QStringLiteral("</table>"));
}

void FakeHtmlEditor::setColour(ColourTarget target, const QString& colour)
{
    insertMarkup(target == ColourTarget::Text
                     ? QStringLiteral("<font color=\"%1\"></font>").arg(colour)
                     : QStringLiteral("<span style=\"background-color: %1\"></span>").arg(colour));
}

bool FakeHtmlEditor::runCommand(const QString& name)
{
    // handled starts false, so the command counts as taken only if a handler sets it through the
    // pointer during the emit.
    bool handled = false;
    emit commandRequested(name, &handled);
    return handled;
}

} // namespace htmledit
