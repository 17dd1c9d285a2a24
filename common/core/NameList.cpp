/*
 * Builds the short name listings that messages show. The helper named() quotes and cuts the first
 * count names. namesInText joins them as an English series, and namesInLines puts one per line.
 * Both count the names left out.
 */
#include "common/core/NameList.h"

QString shortenedName(const QString& name)
{
    if (name.size() <= nameShownLength)
        return name;
    // A name of 100 characters keeps 79 and gains the ellipsis, so every cut name is exactly 80
    // characters long.
    return name.left(nameShownLength - 1) + QChar(0x2026);
}

namespace {

// The names shown and how many are left unnamed.
QStringList named(const QStringList& names, int count, const char* quote)
{
    QStringList shown;
    for (const QString& name : names.mid(0, count))
        shown << QString::fromLatin1(quote) + shortenedName(name) + QString::fromLatin1(quote);
    return shown;
}

QString moreText(qsizetype more)
{
    return QStringLiteral("%1 more").arg(more);
}

} // namespace

QString namesInText(const QStringList& names, int count)
{
    QStringList shown = named(names, count, "\"");
    // With 12 names and count 10, more is 2, giving "\"A\", … \"J\" and 2 more" with no "and"
    // before the last shown name.
    const qsizetype more = names.size() - shown.size();
    if (more > 0)
        return shown.join(QStringLiteral(", ")) + QStringLiteral(" and ") + moreText(more);
    // No names give empty text and one name gives just that quoted name.
    if (shown.size() < 2)
        return shown.join(QString());
    const QString last = shown.takeLast();
    return shown.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString namesInLines(const QStringList& names, int count)
{
    QStringList shown = named(names, count, "");
    const qsizetype more = names.size() - shown.size();
    if (more > 0)
        shown << QStringLiteral("and ") + moreText(more);
    // Lines are joined with CRLF.
    return shown.join(QStringLiteral("\r\n"));
}
