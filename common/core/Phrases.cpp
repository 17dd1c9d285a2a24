#include "common/core/Phrases.h"

#include "common/core/DataFolder.h"
#include "common/core/TextFile.h"

#include <optional>

namespace {

// Reads the comma-separated fields of a phrase file one by one: a comma or a line end ends a
// field, blanks before a field are skipped, a field in double quotes may hold commas.
class FieldReader
{
public:
    explicit FieldReader(const QString& text)
        : m_text(text)
    {}

    bool atEnd() const { return m_pos >= m_text.size(); }

    // nullopt when the end of the text comes before the field. A record's first field also skips
    // empty lines, so a blank line (say at the end of the file) shifts no numbering.
    std::optional<QString> next(bool firstOfRecord)
    {
        while (!atEnd() && (isBlank(current()) || (firstOfRecord && isLineEnd(current()))))
            ++m_pos;
        if (atEnd())
            return std::nullopt;
        QString field;
        if (current() == QLatin1Char('"')) {
            const qsizetype close = m_text.indexOf(QLatin1Char('"'), m_pos + 1);
            const qsizetype end = close < 0 ? m_text.size() : close;
            field = m_text.mid(m_pos + 1, end - m_pos - 1);
            m_pos = close < 0 ? end : close + 1;
            // Anything after the closing quote up to the delimiter is not part of the field.
            while (!atEnd() && !isDelimiter(current()))
                ++m_pos;
        } else {
            const qsizetype start = m_pos;
            while (!atEnd() && !isDelimiter(current()))
                ++m_pos;
            field = m_text.mid(start, m_pos - start);
            while (field.endsWith(QLatin1Char(' ')) || field.endsWith(QLatin1Char('\t')))
                field.chop(1);
        }
        skipDelimiter();
        return field;
    }

private:
    QChar current() const { return m_text.at(m_pos); }
    static bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }
    static bool isLineEnd(QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); }
    static bool isDelimiter(QChar c) { return c == QLatin1Char(',') || isLineEnd(c); }
    void skipDelimiter()
    {
        if (atEnd())
            return;
        if (current() == QLatin1Char('\r') && m_pos + 1 < m_text.size() && m_text.at(m_pos + 1) == QLatin1Char('\n'))
            ++m_pos;
        ++m_pos;
    }

    const QString& m_text;
    qsizetype m_pos = 0;
};

QString unknownError(long number)
{
    return QStringLiteral("GetLMF: Unknown error Index:%1").arg(number);
}

} // namespace

QString GetLMF(long number, const QString& fileName)
{
    return GetLMFAt(GetProgramFolder() + QLatin1Char('/') + fileName, number);
}

QString GetLMFAt(const QString& filePath, long number)
{
    const std::optional<QString> text = ReadTextFile(filePath);
    if (!text)
        return unknownError(number);
    FieldReader reader(*text);
    long counter = 0;
    QString result;
    while (!reader.atEnd() && result.isEmpty()) {
        ++counter;
        const std::optional<QString> key = reader.next(true);
        if (!key)
            break; // only blanks and line ends were left
        const std::optional<QString> value = reader.next(false);
        if (!value)
            return unknownError(number); // a record without its text at the end of the file
        if (counter == number)
            result = *value;
    }
    return result;
}

namespace {
QMap<int, QString>& defaultPhraseTable()
{
    static QMap<int, QString> table;
    return table;
}
} // namespace

void LoadDefaultPhrases()
{
    QMap<int, QString>& table = defaultPhraseTable();
    table.insert(48, QStringLiteral("The Return Path Address has not been set"));
    table.insert(49, QStringLiteral("The From Address has not been set"));
}

const QMap<int, QString>& DefaultPhrases()
{
    return defaultPhraseTable();
}
