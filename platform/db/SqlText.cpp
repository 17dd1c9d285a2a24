/*
 * Turns names and text into SQL literals by doubling their quotes, and writes and reads the
 * program's date text.
 */
#include "platform/db/SqlText.h"

namespace db {

QString quoteIdent(const QString& name)
{
    QString quoted = name;
    // A"b becomes "A""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString quoteLiteral(const QString& text)
{
    QString quoted = text;
    // O'Brien becomes 'O''Brien'.
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString dateTimeText(const QDateTime& when)
{
    // Converted to local time first, so a UTC value is stored as the local clock shows it.
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString dateText(const QDate& day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

std::optional<QDateTime> parseDateTime(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Formats are tried in this order, and the first valid parse wins.
    for (const char* format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd"}) {
        const QDateTime when = QDateTime::fromString(trimmed, QLatin1String(format));
        if (when.isValid())
            return when;
    }
    return std::nullopt;
}

} // namespace db
