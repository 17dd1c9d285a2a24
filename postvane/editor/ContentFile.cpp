#include "postvane/editor/ContentFile.h"

#include "common/core/Misc.h"
#include "common/core/TextFile.h"
#include "platform/db/Statement.h"
#include "platform/html/Document.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace editor {

namespace {

const QString crlf = QStringLiteral("\r\n");
const QString noRepeatStyle = QStringLiteral("background-repeat: no-repeat");
// The attributes the page properties set; any other BODY attribute is kept as it was.
const QStringList pageAttributes = {QStringLiteral("bgcolor"),
                                    QStringLiteral("background"),
                                    QStringLiteral("style"),
                                    QStringLiteral("link"),
                                    QStringLiteral("alink"),
                                    QStringLiteral("vlink")};

// A style value without its no-repeat part, which the page properties' flag owns.
QString withoutNoRepeat(QString style)
{
    const qsizetype at = style.indexOf(noRepeatStyle);
    if (at < 0)
        return style;
    qsizetype end = at + noRepeatStyle.size();
    while (end < style.size() && (style.at(end) == u';' || style.at(end) == u' '))
        ++end;
    qsizetype start = at;
    // The last declaration takes the separator before it along.
    if (end == style.size())
        while (start > 0 && (style.at(start - 1) == u';' || style.at(start - 1) == u' '))
            --start;
    style.remove(start, end - start);
    return style.trimmed();
}

// The kept style with the no-repeat part added when the flag is set.
QString styleFor(const QString& kept, bool noRepeat)
{
    const QString base = kept.trimmed();
    if (!noRepeat)
        return base;
    if (base.isEmpty())
        return noRepeatStyle;
    return base + (base.endsWith(u';') ? QStringLiteral(" ") : QStringLiteral("; ")) + noRepeatStyle;
}

bool isHtmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// What stands in `between` when it is comments and blanks only (a template author's notes);
// empty otherwise, as text there would be part of the body.
QString commentsIn(const html::Document& parsed, html::Span between)
{
    if (!between.isValid())
        return {};
    const QString& text = parsed.text();
    qsizetype at = between.start;
    for (const html::Comment& comment : parsed.comments()) {
        if (comment.whole.end <= at || comment.whole.start >= between.end)
            continue;
        if (comment.whole.start < at || comment.whole.end > between.end)
            return {};
        for (; at < comment.whole.start; ++at)
            if (!isHtmlSpace(text.at(at)))
                return {};
        at = comment.whole.end;
    }
    for (; at < between.end; ++at)
        if (!isHtmlSpace(text.at(at)))
            return {};
    return between.of(text).trimmed();
}

// The comments between </body> and </html> and those after </html>, each kept when only
// comments and blanks stand there.
void notesAfterBody(const html::Document& parsed, PageProperties* page)
{
    const html::Element* body = parsed.first(u"body");
    if (!body || !body->endTag.isValid())
        return;
    const html::Element* root = parsed.first(u"html");
    const qsizetype end = parsed.text().size();
    const bool rootEnd = root && root->endTag.isValid() && root->endTag.start >= body->endTag.end;
    page->afterBody = commentsIn(parsed, {body->endTag.end, rootEnd ? root->endTag.start : end});
    if (rootEnd)
        page->afterHtml = commentsIn(parsed, {root->endTag.end, end});
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

QString ContentFilePath(const QString& dataPath, qint64 campaignId)
{
    return dataPath + QStringLiteral("/content/") + QString::number(campaignId) + QStringLiteral(".html");
}

QString BodyStartTag(const PageProperties& page)
{
    const std::pair<const char*, QString> attributes[] = {
        {"bgcolor", page.backgroundColor},
        {"style", styleFor(page.bodyStyle, page.noRepeat)},
        {"background", page.background},
        {"link", page.link},
        {"alink", page.alink},
        {"vlink", page.vlink},
    };
    QString text;
    for (const auto& [name, value] : attributes) {
        if (value.isEmpty())
            continue;
        const QString attribute = QStringLiteral(" %1=\"%2\"").arg(QLatin1String(name), value);
        text = text.isEmpty() ? attribute : QLatin1Char(' ') + text + attribute;
    }
    for (const QString& kept : page.bodyAttributes)
        text += QLatin1Char(' ') + kept;
    return QStringLiteral("<BODY") + text + QLatin1Char('>');
}

QString ComposeContent(const PageProperties& page, const QString& documentHtml)
{
    QString text;
    for (const QString* before : {&page.beforeDoctype, &page.doctype, &page.beforeHtml, &page.htmlStartTag})
        if (!before->isEmpty())
            text += *before + crlf;
    text += QStringLiteral("<HEAD>") + crlf + TrimBlanks(page.head) + crlf + QStringLiteral("</HEAD>") + crlf;
    if (!page.afterHead.isEmpty())
        text += page.afterHead + crlf;
    // The body's markup keeps the line break it was read with after the start tag: another one
    // would make every save of an unchanged page a line longer.
    const bool onItsOwnLine = documentHtml.startsWith(u'\n') || documentHtml.startsWith(u'\r');
    text += BodyStartTag(page) + (onItsOwnLine ? QString() : crlf) + documentHtml + QStringLiteral("</BODY>");
    for (const QString* after : {&page.afterBody, &page.htmlEndTag, &page.afterHtml})
        if (!after->isEmpty())
            text += crlf + *after;
    return text;
}

QByteArray ContentFileBytes(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 32 + 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r') {
            out += crlf;
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        } else if (c == u'\n') {
            out += crlf;
        } else {
            out += c;
        }
    }
    out += crlf;
    return out.toUtf8();
}

bool WriteContentFile(const QString& path, const QString& text, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error,
                 QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    const QByteArray bytes = ContentFileBytes(text);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        setError(error,
                 QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        file.cancelWriting();
        return false;
    }
    return true;
}

QString ReadContentText(const QByteArray& bytes)
{
    QString text;
    for (const QString& line : SplitLines(DecodeText(bytes)))
        text += line + crlf;
    return text;
}

std::optional<QString> ReadContentFile(const QString& path, QString* error)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) {
        setError(error, QStringLiteral("%1 is no file.").arg(QDir::toNativeSeparators(path)));
        return std::nullopt;
    }
    QFile file(path);
    // A failed open leaves its error on the file just as a failed read does.
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (file.error() != QFileDevice::NoError) {
        setError(error,
                 QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return std::nullopt;
    }
    return ReadContentText(bytes);
}

bool ReadContentFileIfAny(const QString& path, std::optional<QString>* text, QString* error)
{
    text->reset();
    // A dangling link is no file either; anything else at the path must be read.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return true;
    *text = ReadContentFile(path, error);
    return text->has_value();
}

PageProperties ReadPageProperties(const QString& document)
{
    PageProperties page;
    const html::Document parsed(document);
    const html::Element* body = parsed.first(u"body");
    if (const html::Element* head = parsed.first(u"head")) {
        // Text in the head closes it early for the parser, which then drops the written </head>:
        // the head then runs to the BODY start tag.
        html::Span content = head->content;
        if (!head->endTag.isValid() && body && body->startTag.start >= content.start)
            content.end = body->startTag.start;
        QString text = TrimBlanks(content.of(document));
        static const QRegularExpression headEnd(QStringLiteral("</head\\s*>\\s*$"),
                                                QRegularExpression::CaseInsensitiveOption);
        if (!head->endTag.isValid())
            text.remove(headEnd);
        page.head = TrimLineBreaks(TrimBlanks(text));
    }
    page.doctype = parsed.doctype().text();
    const html::Span doctype = parsed.doctype().place;
    if (doctype.isValid())
        page.beforeDoctype = commentsIn(parsed, {0, doctype.start});
    if (!parsed.elements().isEmpty()) {
        const html::Element& first = parsed.elements().first();
        if (first.name == u"html" || first.name == u"head" || first.name == u"body")
            page.beforeHtml = commentsIn(parsed, {doctype.isValid() ? doctype.end : 0, first.startTag.start});
    }
    // Only a written <html> tag is listed; a bare one is kept as well.
    const html::Element* root = parsed.first(u"html");
    if (root) {
        page.htmlStartTag = root->startTag.of(document);
        page.htmlEndTag = root->endTag.of(document);
    }
    if (!body)
        return page;
    const html::Element* head = parsed.first(u"head");
    if (head && head->endTag.isValid())
        page.afterHead = commentsIn(parsed, {head->endTag.end, body->startTag.start});
    notesAfterBody(parsed, &page);
    const auto attribute = [&](QStringView name) {
        const html::Attribute* found = body->attribute(name);
        return found ? found->value.trimmed() : QString();
    };
    page.backgroundColor = attribute(u"bgcolor");
    page.background = attribute(u"background");
    page.link = attribute(u"link");
    page.alink = attribute(u"alink");
    page.vlink = attribute(u"vlink");
    if (const html::Attribute* style = body->attribute(u"style")) {
        // Written back in double quotes, so a double quote inside stays a character.
        const QString value = style->value.trimmed().replace(u'"', QStringLiteral("&quot;"));
        page.noRepeat = value.contains(noRepeatStyle);
        page.bodyStyle = withoutNoRepeat(value);
    }
    for (const html::Attribute& kept : body->attributes)
        if (!pageAttributes.contains(kept.name))
            page.bodyAttributes.append(kept.whole.of(document));
    return page;
}

QString VisualDocument(const QString& document)
{
    const html::Document parsed(document);
    PageProperties notes;
    notesAfterBody(parsed, &notes);
    if (notes.afterBody.isEmpty() && notes.afterHtml.isEmpty())
        return document;
    return document.left(parsed.first(u"body")->endTag.end);
}

std::optional<HtmlMessage>
LoadHtmlMessage(db::Connection& master, qint64 campaignId, const QString& path, QString* error)
{
    db::Statement row(master,
                      QStringLiteral("SELECT CampaignName, HTMLMessage, DisableWYSIWYG FROM tblCampaigns "
                                     "WHERE CampaignID = ?"));
    row.bindAll({campaignId});
    if (!row.next()) {
        setError(error, row.hasError() ? row.error() : QStringLiteral("There is no campaign %1.").arg(campaignId));
        return std::nullopt;
    }
    HtmlMessage message;
    message.campaignName = row.text(0);
    message.rawView = !row.isNull(2) && row.value(2).toLongLong() != 0;
    std::optional<QString> text;
    QString reason;
    if (!ReadContentFileIfAny(path, &text, &reason)) {
        setError(error, QStringLiteral("The message file cannot be read. %1").arg(reason));
        return std::nullopt;
    }
    message.fromFile = text.has_value();
    message.text = text ? std::move(*text) : row.text(1);
    // Such a page reads as no page, so its head and properties would be lost at the next save. A
    // file's page is bound by the file's own size.
    const qint64 writtenSize = message.fromFile ? QFileInfo(path).size() : -1;
    if (const html::Verdict verdict = html::judgePage(message.text, writtenSize); !verdict.read()) {
        setError(error, QStringLiteral("The message %1, so it cannot be edited here.").arg(verdict.reason()));
        return std::nullopt;
    }
    return message;
}

bool SaveHtmlMessage(
    db::Connection& master, qint64 campaignId, const QString& path, const QString& text, bool rawView, QString* error)
{
    if (!WriteContentFile(path, text, error))
        return false;
    // The legacy column may hold the only other copy: it is emptied only now the file is whole.
    return db::execute(master,
                       QStringLiteral("UPDATE tblCampaigns SET DisableWYSIWYG = ?, HTMLMessage = NULL "
                                      "WHERE CampaignID = ?"),
                       {qint64(rawView ? -1 : 0), campaignId},
                       error);
}

} // namespace editor
