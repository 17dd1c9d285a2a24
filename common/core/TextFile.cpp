/*
 * Decodes file bytes as UTF-8 with the byte-order mark dropped, falling back to Windows-1252 when
 * any UTF-8 error turns up. ReadTextFile reads a whole file, puts an open or read failure into the
 * optional error text and returns nullopt. ReadTextLines chains ReadTextFile with SplitLines.
 */
#include "common/core/TextFile.h"

#include <QFile>
#include <QStringDecoder>

QString DecodeText(const QByteArray& bytes)
{
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    // Stateless keeps no converter state, so hasError reports on this one decode alone.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(view);
    if (!utf8.hasError())
        return text;
    // The fallback decodes the bytes as they came, not the view with the mark cut off.
    return DecodeWindows1252(bytes);
}

std::optional<QString> ReadTextFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot open %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return DecodeText(bytes);
}

std::optional<QStringList> ReadTextLines(const QString& path, QString* error)
{
    const std::optional<QString> text = ReadTextFile(path, error);
    if (!text)
        return std::nullopt;
    return SplitLines(*text);
}

QStringList SplitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    // Each CR or LF closes a line; CR followed by LF counts as one end. "a\r\nb\n" gives "a" and
    // "b"; "a\n\nb" gives "a", "" and "b"; empty text gives no lines.
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines.append(text.mid(start, i - start));
        if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // Text after the last line end becomes the final line; a trailing line end leaves start at
    // size, so no empty line is added.
    if (start < size)
        lines.append(text.mid(start));
    return lines;
}
