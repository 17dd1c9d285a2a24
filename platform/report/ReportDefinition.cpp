/*
 * Reads report definitions from XML: a root <reports> element holds <report> elements, and the one
 * whose name attribute matches is read into a ReportDefinition. parseDefinition walks the root's
 * children and hands the match to readReport. readReport loops over the reader's events and passes
 * each start element to readReportElement, which dispatches to the page, line and column readers.
 * A section name, shared by reference between readReport and readReportElement, decides whether a
 * <line> goes to the header or the record list; any end element other than </report> clears it. On
 * a bad value each reader raises the stream's error, so a single hasError check turns every
 * failure into the returned message.
 */
#include "platform/report/ReportDefinition.h"

#include <QFile>
#include <QPageSize>
#include <QXmlStreamReader>

namespace report {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Matches paper names without regard to case. An absent or empty size attribute gives Letter, and
// any name other than Letter, A4 or Legal gives nullopt, which readPage rejects.
std::optional<QPageSize> pageSizeNamed(const QString& name)
{
    if (name.isEmpty() || name.compare(QLatin1String("Letter"), Qt::CaseInsensitive) == 0)
        return QPageSize(QPageSize::Letter);
    if (name.compare(QLatin1String("A4"), Qt::CaseInsensitive) == 0)
        return QPageSize(QPageSize::A4);
    if (name.compare(QLatin1String("Legal"), Qt::CaseInsensitive) == 0)
        return QPageSize(QPageSize::Legal);
    return std::nullopt;
}

// Matches names with case, unlike pageSizeNamed, so "Date" is unknown and sets *ok to false. An
// absent attribute reads as empty and gives Text.
ValueFormat formatNamed(QStringView name, bool* ok)
{
    *ok = true;
    if (name.isEmpty() || name == QLatin1String("text"))
        return ValueFormat::Text;
    if (name == QLatin1String("date"))
        return ValueFormat::Date;
    *ok = false;
    return ValueFormat::Text;
}

// The <page> element: paper, margin, font and rows a page. False (the reader's error raised) for a
// bad value.
bool readPage(QXmlStreamReader& xml, ReportDefinition& def)
{
    const QXmlStreamAttributes attrs = xml.attributes();
    // One flag serves the margin, font-size and rows parses. Rows are parsed only while it still
    // holds, so a bad font size leaves the default row count but still fails the second check.
    bool ok = true;
    const std::optional<QPageSize> size = pageSizeNamed(attrs.value(QLatin1String("size")).toString());
    const bool landscape = attrs.value(QLatin1String("orientation")) == QLatin1String("landscape");
    // The margin is in millimetres, as the layout is built in Millimeter units: margin="25" puts
    // 25 mm on every side, while "61" or "-1" is rejected.
    double margin = 19;
    if (attrs.hasAttribute(QLatin1String("margin")))
        margin = attrs.value(QLatin1String("margin")).toDouble(&ok);
    if (!size || !ok || margin < 0 || margin > 60) {
        xml.raiseError(QStringLiteral("the page element has a bad size or margin"));
        return false;
    }
    def.pageLayout = QPageLayout(*size,
                                 landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                 QMarginsF(margin, margin, margin, margin),
                                 QPageLayout::Millimeter);
    def.fontFamily = attrs.value(QLatin1String("font")).toString();
    if (attrs.hasAttribute(QLatin1String("font-size")))
        def.fontSize = attrs.value(QLatin1String("font-size")).toDouble(&ok);
    if (attrs.hasAttribute(QLatin1String("rows")) && ok)
        def.rowsPerPage = attrs.value(QLatin1String("rows")).toInt(&ok);
    if (!ok || def.fontSize < 4 || def.fontSize > 72 || def.rowsPerPage < 1 || def.rowsPerPage > 500) {
        xml.raiseError(QStringLiteral("the page element has a bad font size or row count"));
        return false;
    }
    // Consumes the rest of <page> including its end tag, so readReport never sees </page> and
    // keeps the current section.
    xml.skipCurrentElement();
    return true;
}

// A <line> of the header or record section.
bool readLine(QXmlStreamReader& xml, QList<ReportLine>& lines)
{
    const QXmlStreamAttributes attrs = xml.attributes();
    bool ok = true;
    ReportLine line;
    line.caption = attrs.value(QLatin1String("caption")).toString();
    line.field = attrs.value(QLatin1String("field")).toString();
    line.column = attrs.value(QLatin1String("column")).toString();
    line.format = formatNamed(attrs.value(QLatin1String("format")), &ok);
    // The element's text is the fixed value. Reading it also consumes </line>, so the section
    // stays set for the next line of the same section.
    line.text = xml.readElementText();
    if (!ok) {
        xml.raiseError(QStringLiteral("a line has an unknown format"));
        return false;
    }
    lines.append(line);
    return true;
}

// A <column> of the columns section.
bool readColumn(QXmlStreamReader& xml, QList<ReportColumn>& columns)
{
    const QXmlStreamAttributes attrs = xml.attributes();
    bool ok = true;
    ReportColumn column;
    column.caption = attrs.value(QLatin1String("caption")).toString();
    column.column = attrs.value(QLatin1String("column")).toString();
    column.format = formatNamed(attrs.value(QLatin1String("format")), &ok);
    // The width is parsed only when the format was known. A width outside 1..200 (e.g. width="0")
    // or a missing column attribute rejects the column.
    if (ok && attrs.hasAttribute(QLatin1String("width")))
        column.width = attrs.value(QLatin1String("width")).toInt(&ok);
    column.alignRight = attrs.value(QLatin1String("align")) == QLatin1String("right");
    if (!ok || column.column.isEmpty() || column.width < 1 || column.width > 200) {
        xml.raiseError(QStringLiteral("a column has no source, a bad width or an unknown format"));
        return false;
    }
    columns.append(column);
    xml.skipCurrentElement();
    return true;
}

// One element inside <report>; `section` is the section element it stands in. False when the
// reader's error was raised.
bool readReportElement(QXmlStreamReader& xml, QString& section, ReportDefinition& def)
{
    const QStringView tag = xml.name();
    if (tag == QLatin1String("page"))
        return readPage(xml, def);
    // Opening a section only records its name; its children arrive later as start elements. For
    // <header><line caption="Id" field="id"/></header>, the header start sets section, and the
    // line then goes to def.header.
    if (tag == QLatin1String("header") || tag == QLatin1String("record") || tag == QLatin1String("columns")) {
        section = tag.toString();
        return true;
    }
    // A <line> outside header or record, or a <column> outside columns, falls through to the
    // unknown-element error.
    if (tag == QLatin1String("line") && (section == QLatin1String("header") || section == QLatin1String("record")))
        return readLine(xml, section == QLatin1String("header") ? def.header : def.record);
    if (tag == QLatin1String("column") && section == QLatin1String("columns"))
        return readColumn(xml, def.columns);
    // <empty> is accepted in any section or none; a later one replaces an earlier one.
    if (tag == QLatin1String("empty")) {
        def.emptyText = xml.readElementText();
        return true;
    }
    xml.raiseError(QStringLiteral("unknown element <%1>").arg(tag));
    return false;
}

// Reads one <report> element whose start the reader stands on.
std::optional<ReportDefinition> readReport(QXmlStreamReader& xml, QString* error)
{
    ReportDefinition def;
    def.name = xml.attributes().value(QLatin1String("name")).toString();
    def.title = xml.attributes().value(QLatin1String("title")).toString();
    if (def.title.isEmpty())
        def.title = def.name;
    // Same defaults as readPage: Letter, portrait, 19 mm margins. They stay in effect when the
    // report has no <page>.
    def.pageLayout = QPageLayout(
        QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(19, 19, 19, 19), QPageLayout::Millimeter);
    QString section;
    while (!xml.atEnd()) {
        xml.readNext();
        // The readers consume the end tags of their own elements, so any other end element closes
        // a section. Clearing it keeps a <line> after </header> out of the header.
        if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("report"))
                break;
            section.clear();
            continue;
        }
        // Every false return from readReportElement follows a raiseError, so after this break
        // hasError is true.
        if (xml.isStartElement() && !readReportElement(xml, section, def))
            break;
    }
    if (xml.hasError()) {
        setError(error, xml.errorString());
        return std::nullopt;
    }
    return def;
}

} // namespace

// Only the first <report> with the requested name is read. Later ones of that name and every other
// child of <reports> are skipped whole.
std::optional<ReportDefinition>
parseDefinition(const QByteArray& bytes, const QString& reportName, const QString& source, QString* error)
{
    QXmlStreamReader xml(bytes);
    QString why;
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("reports")) {
        setError(error, QStringLiteral("%1 is no report definition file.").arg(source));
        return std::nullopt;
    }
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("report")) {
            xml.skipCurrentElement();
            continue;
        }
        if (xml.attributes().value(QLatin1String("name")) != reportName) {
            xml.skipCurrentElement();
            continue;
        }
        // `why` takes readReport's message, so the caller's error can add the report name, the
        // source and the reader's current line.
        std::optional<ReportDefinition> def = readReport(xml, &why);
        if (!def) {
            setError(error,
                     QStringLiteral("The report \"%1\" of %2 cannot be read: %3 (line %4).")
                         .arg(reportName, source, why)
                         .arg(xml.lineNumber()));
            return std::nullopt;
        }
        return def;
    }
    // Leaving the loop without a match means either malformed XML, shown by the reader's error, or
    // a well-formed file with no report of that name.
    if (xml.hasError())
        setError(
            error,
            QStringLiteral("%1 cannot be read: %2 (line %3).").arg(source, xml.errorString()).arg(xml.lineNumber()));
    else
        setError(error, QStringLiteral("%1 holds no report named \"%2\".").arg(source, reportName));
    return std::nullopt;
}

// Reads the whole file into memory; errors name it by its path.
std::optional<ReportDefinition> loadDefinition(const QString& path, const QString& reportName, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("The report definition %1 cannot be opened: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    return parseDefinition(file.readAll(), reportName, path, error);
}

} // namespace report
