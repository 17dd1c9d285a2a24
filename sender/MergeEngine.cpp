#include "sender/MergeEngine.h"

#include "common/core/LocaleText.h"
#include "common/core/TextFile.h"
#include "platform/db/SqlText.h"
#include "platform/html/MetaCharset.h"
#include "sender/SenderTrace.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cmath>

namespace sender {

namespace {

const QString crlf = QStringLiteral("\r\n");
const QString fileMarker = QStringLiteral("{FILE:");
const QString unsubscribeMarker = QStringLiteral("{UNSUBSCRIBE");

// Case-insensitive search for a token. Tokens begin with "{", which has no other case, so only
// the places of "{" are compared: far quicker on a long body than a folding search of every character.
qsizetype indexOfToken(QStringView text, QStringView token, qsizetype from = 0)
{
    if (!token.startsWith(u'{'))
        return text.indexOf(token, from, Qt::CaseInsensitive);
    for (qsizetype at = text.indexOf(u'{', from); at >= 0; at = text.indexOf(u'{', at + 1)) {
        if (text.mid(at).startsWith(token, Qt::CaseInsensitive))
            return at;
    }
    return -1;
}

// Rounds half away from zero on the value as 15 significant digits write it, so 1.005 rounds
// like the decimal number the user sees.
double roundDecimal(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    const double scaled = QString::number(value * scale, 'g', 15).toDouble();
    return std::round(scaled) / scale;
}

QString numberText(double value, int decimals, bool grouped)
{
    QLocale locale = FormatLocale();
    locale.setNumberOptions(grouped ? QLocale::DefaultNumberOptions : QLocale::OmitGroupSeparator);
    const double rounded = roundDecimal(value, decimals);
    return locale.toString(rounded == 0.0 ? 0.0 : rounded, 'f', decimals);
}

QString dateValueText(const QVariant& value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return GeneralDateText(value.toDateTime()).trimmed();
    const QString text = value.toString();
    if (const std::optional<QDateTime> when = db::parseDateTime(text))
        return GeneralDateText(*when).trimmed();
    return text.trimmed();
}

// The lines of an included file. Its kind and size are checked before it is read, and no more
// than the bound is read even when the file grows meanwhile: a device, a pipe or a huge file
// never holds up or fills the run.
std::optional<QStringList> readInclude(const QFileInfo& info, qsizetype bound, QString* error)
{
    const QString path = info.filePath();
    if (!info.isFile()) {
        *error = QStringLiteral("%1 is not a regular file").arg(path);
        return std::nullopt;
    }
    const QString tooLarge = QStringLiteral("Included files exceed %1 characters").arg(MergeEngine::maxIncludedSize);
    if (info.size() > bound) {
        *error = tooLarge;
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.read(bound + 1);
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    if (bytes.size() > bound) {
        *error = tooLarge;
        return std::nullopt;
    }
    return SplitLines(DecodeText(bytes));
}

struct FileExpansion
{
    QString text;
    bool failed = false;
    QString error;
    QString missingPath;
    qsizetype added = 0;
};

// Expands {FILE:path} tokens. A file is not expanded again inside its own content (directly or
// through others), so no include loops; nesting and added size are bounded. Each file is read
// once into `files` (by its absolute path) and taken from there after.
void expandFiles(const QString& text, QStringList& chain, QHash<QString, QString>& files, FileExpansion& result)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype at = indexOfToken(text, fileMarker, from);
        if (at < 0) {
            result.text += QStringView(text).mid(from);
            return;
        }
        result.text += QStringView(text).mid(from, at - from);
        const qsizetype close = text.indexOf(u'}', at);
        if (close < 0) {
            result.failed = true;
            result.error = QStringLiteral("Invalid procedure call or argument");
            result.text += QStringView(text).mid(at);
            return;
        }
        const QString token = text.mid(at, close - at + 1);
        const QString path = text.mid(at + fileMarker.size(), close - at - fileMarker.size());
        from = close + 1;
        const QString canonical = QFileInfo(path).absoluteFilePath();
        if (chain.contains(canonical) || chain.size() >= MergeEngine::maxFileNesting) {
            result.text += token; // would loop or nest too deep: left as written
            continue;
        }
        auto file = files.constFind(canonical);
        if (file == files.cend()) {
            const QFileInfo info(path);
            if (!info.exists()) {
                result.missingPath = path;
                return;
            }
            QString error;
            const std::optional<QStringList> lines =
                readInclude(info, MergeEngine::maxIncludedSize - result.added, &error);
            if (!lines) {
                result.failed = true;
                result.error = error;
                result.text += QStringView(text).mid(at);
                return;
            }
            QString content;
            for (const QString& line : *lines) {
                if (content.isEmpty()) {
                    content = line; // empty lines before the first text vanish
                    continue;
                }
                content += crlf + line;
            }
            file = files.insert(canonical, content);
        }
        const QString content = *file; // a copy: reading a nested file may grow the table
        result.added += content.size();
        if (result.added > MergeEngine::maxIncludedSize) {
            result.failed = true;
            result.error = QStringLiteral("Included files exceed %1 characters").arg(MergeEngine::maxIncludedSize);
            result.text += QStringView(text).mid(at);
            return;
        }
        chain.append(canonical);
        expandFiles(content, chain, files, result);
        chain.removeLast();
        if (result.failed || !result.missingPath.isEmpty()) {
            result.text += QStringView(text).mid(from);
            return;
        }
    }
}

void replaceAllNoCase(QString& text, const QString& token, const QString& value)
{
    qsizetype at = indexOfToken(text, token);
    if (at < 0)
        return;
    QString out;
    out.reserve(text.size() + value.size());
    qsizetype from = 0;
    while (at >= 0) {
        out += QStringView(text).mid(from, at - from);
        out += value;
        from = at + token.size();
        at = indexOfToken(text, token, from);
    }
    out += QStringView(text).mid(from);
    text = std::move(out);
}

// The names of the {tokens} in a text, in lower case: the column pass searches only for these,
// so a long body is not scanned once per column of the list.
void addTokenNames(QStringView text, QSet<QString>& names)
{
    for (qsizetype open = text.indexOf(u'{'); open >= 0; open = text.indexOf(u'{', open + 1)) {
        const qsizetype close = text.indexOf(u'}', open + 1);
        if (close < 0)
            return;
        const QStringView name = text.mid(open + 1, close - open - 1);
        if (!name.contains(u'{'))
            names.insert(name.toString().toLower());
    }
}

} // namespace

ColumnClass columnClassOf(const QString& declaredType)
{
    const QString type = declaredType.toUpper();
    if (type.contains(u"CHAR") || type.contains(u"TEXT") || type.contains(u"MEMO") || type.contains(u"CLOB"))
        return ColumnClass::Text;
    if (type.contains(u"DATE") || type.contains(u"TIME"))
        return ColumnClass::Date;
    if (type.contains(u"CURRENCY") || type.contains(u"MONEY") || type.startsWith(u"NUMERIC") ||
        type.startsWith(u"DECIMAL"))
        return ColumnClass::Currency;
    return ColumnClass::Number;
}

QVariant RecipientRow::value(const QString& column) const
{
    if (!columns)
        return {};
    for (qsizetype i = 0; i < columns->size() && i < values.size(); ++i) {
        if (columns->at(i).name.compare(column, Qt::CaseInsensitive) == 0)
            return values[i];
    }
    return {};
}

QString formatColumnValue(ColumnClass type, const QVariant& value, QStringView suffix, int* consumed)
{
    *consumed = 0;
    const bool isNull = value.isNull() || !value.isValid();
    switch (type) {
    case ColumnClass::Currency:
        return isNull ? QString() : CurrencyText(value.toDouble());
    case ColumnClass::Number: {
        int decimals = 0;
        bool grouped = false;
        if (!suffix.isEmpty() && (suffix[0] == u'~' || suffix[0] == u'^')) {
            grouped = suffix[0] == u'^';
            *consumed = suffix.size() >= 2 ? 2 : 1;
            if (suffix.size() >= 2 && suffix[1].isDigit() && suffix[1].unicode() < 128)
                decimals = suffix[1].digitValue();
        }
        return isNull ? QString() : numberText(value.toDouble(), decimals, grouped);
    }
    case ColumnClass::Text:
    case ColumnClass::Date: {
        const QString text = isNull                      ? QString()
                             : type == ColumnClass::Date ? dateValueText(value)
                                                         : value.toString().trimmed();
        if (suffix.size() >= 2 && suffix[0] == u'~') {
            *consumed = 2;
            if (suffix[1] == u'C')
                return text.isEmpty() ? QString() : text + crlf;
        }
        return text;
    }
    }
    return {};
}

// The column names in lower case, made again only when the columns change (a new list).
const QStringList& MergeEngine::lowerNames(const QList<MergeColumn>& columns) const
{
    bool same = m_columnNames.size() == columns.size();
    for (qsizetype i = 0; same && i < columns.size(); ++i)
        same = m_columnNames[i] == columns[i].name;
    if (!same) {
        m_columnNames.clear();
        m_lowerNames.clear();
        for (const MergeColumn& column : columns) {
            m_columnNames.append(column.name);
            m_lowerNames.append(column.name.toLower());
        }
    }
    return m_lowerNames;
}

namespace {

// The words of an unsubscribe link: without double quotes, "Unsubscribe" when none were given.
QString unsubscribeLinkText(const QString& linkText)
{
    if (linkText.isEmpty())
        return QStringLiteral("Unsubscribe");
    return QString(linkText).remove(u'"').trimmed();
}

} // namespace

MergeEngine::MergeEngine(QString campaignId, QString fullCampaignId)
    : m_campaignId(std::move(campaignId))
    , m_fullCampaignId(std::move(fullCampaignId))
{}

QString MergeEngine::CreateUnsubscribeHyperlinkText(const QString& encodedUniqueId,
                                                    const QString& returnPath,
                                                    const QString& linkText) const
{
    const QString text = unsubscribeLinkText(linkText);
    return QStringLiteral("<a href=\"mailto:") + returnPath + QStringLiteral("?subject=Unsubscribe-") +
           m_fullCampaignId + encodedUniqueId + QStringLiteral("\">") + text + QStringLiteral("</a>");
}

QString MergeEngine::CreateUnsubscribeHyperlinkTextPlainText(const QString& encodedUniqueId,
                                                             const QString& returnPath,
                                                             const QString& linkText) const
{
    const QString text = unsubscribeLinkText(linkText);
    return (text + QStringLiteral(" mailto:") + returnPath + QStringLiteral("?subject=Unsubscribe-") +
            m_fullCampaignId + encodedUniqueId)
        .trimmed();
}

static MergeResult mergeFailure(const QString& error)
{
    WriteTraceSmtp(QStringLiteral("ProcessStatus_MergeText: ") + error, true);
    return MergeResult{MergeOutcome::Failed, {}, error};
}

MergeResult MergeEngine::MergeText(const RecipientRow& row,
                                   QString& body,
                                   const QString& encodedUniqueId,
                                   const QString& uniqueId,
                                   bool plainText,
                                   const QString& returnPath) const
{
    const MergeResult included = ExpandIncludes(body);
    if (included.outcome != MergeOutcome::Merged)
        return included;
    return MergeValues(row, body, encodedUniqueId, uniqueId, plainText, returnPath);
}

MergeResult MergeEngine::ExpandIncludes(QString& body) const
{
    if (indexOfToken(body, fileMarker) < 0)
        return {};
    QStringList chain;
    FileExpansion expansion;
    expandFiles(body, chain, m_includedFiles, expansion);
    if (!expansion.missingPath.isEmpty())
        return MergeResult{MergeOutcome::MissingFile, expansion.missingPath, {}};
    body = expansion.text;
    if (expansion.failed)
        return mergeFailure(expansion.error);
    return {};
}

MergeResult MergeEngine::MergeValues(const RecipientRow& row,
                                     QString& body,
                                     const QString& encodedUniqueId,
                                     const QString& uniqueId,
                                     bool plainText,
                                     const QString& returnPath,
                                     bool marked) const
{
    const auto fail = mergeFailure;
    const auto in = [marked](const QString& text) { return marked ? html::escapedForMarks(text) : text; };
    // The link text comes from the body, escaped already.
    const auto link = [&](const QString& text) {
        return plainText ? CreateUnsubscribeHyperlinkTextPlainText(in(encodedUniqueId), in(returnPath), text)
                         : CreateUnsubscribeHyperlinkText(in(encodedUniqueId), in(returnPath), text);
    };

    // 2. {UNSUBSCRIBE} with the default link text.
    const QString plainToken = QStringLiteral("{UNSUBSCRIBE}");
    if (indexOfToken(body, plainToken) >= 0)
        replaceAllNoCase(body, plainToken, link(QString()));

    // 3. The first {UNSUBSCRIBE text} token, wherever it occurs with the same text.
    const qsizetype at = indexOfToken(body, unsubscribeMarker);
    if (at >= 0) {
        const qsizetype close = body.indexOf(u'}', at);
        if (close < 0)
            return fail(QStringLiteral("Invalid procedure call or argument"));
        const QString text = body.mid(at + unsubscribeMarker.size(), close - at - unsubscribeMarker.size());
        replaceAllNoCase(body, unsubscribeMarker + text + u'}', link(text));
    }

    QSet<QString> names;
    addTokenNames(body, names);

    // 4. Fixed tokens.
    if (names.contains(QStringLiteral("encodeduniqueid")))
        replaceAllNoCase(body, QStringLiteral("{ENCODEDUNIQUEID}"), in(encodedUniqueId));
    if (names.contains(QStringLiteral("uniqueid")))
        replaceAllNoCase(body, QStringLiteral("{UNIQUEID}"), in(uniqueId));
    if (names.contains(QStringLiteral("campaignid")))
        replaceAllNoCase(body, QStringLiteral("{CAMPAIGNID}"), m_campaignId);
    if (names.contains(QStringLiteral("fullcampaignid")))
        replaceAllNoCase(body, QStringLiteral("{FULLCAMPAIGNID}"), m_fullCampaignId);

    // 5. Columns. The search goes on after the inserted value, so a value holding its own
    // token is not expanded again.
    if (row.columns) {
        const QStringList& lower = lowerNames(*row.columns);
        for (qsizetype c = 0; c < row.columns->size(); ++c) {
            const MergeColumn& column = row.columns->at(c);
            if (!names.contains(in(lower[c])))
                continue;
            const QString token = u'{' + in(column.name) + u'}';
            qsizetype pos = indexOfToken(body, token);
            while (pos >= 0) {
                const qsizetype after = pos + token.size();
                int consumed = 0;
                const QVariant value = c < row.values.size() ? row.values[c] : QVariant();
                const QString text =
                    in(formatColumnValue(column.type, value, QStringView(body).mid(after, 2), &consumed));
                // A suffix character that is escaped is taken whole: it reads as no suffix either way.
                if (marked && consumed > 0 && body[after + consumed - 1] == html::markEscape)
                    ++consumed;
                body.replace(pos, token.size() + consumed, text);
                addTokenNames(text, names); // tokens of later columns in a value are merged too
                pos = indexOfToken(body, token, pos + text.size());
            }
        }
    }
    return {};
}

} // namespace sender
