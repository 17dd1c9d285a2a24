#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// Small routines the windows and all three programs share.

// The value, or the fallback for a Null value or one that does not convert to T.
template <typename T> T NullTo(const QVariant& value, const T& fallback)
{
    if (value.isNull() || !value.isValid())
        return fallback;
    if constexpr (std::is_same_v<T, QVariant>) {
        return value;
    } else {
        QVariant copy = value;
        if (!copy.convert(QMetaType::fromType<T>()))
            return fallback;
        return copy.value<T>();
    }
}
inline QString NullTo(const QVariant& value, const char* fallback)
{
    return NullTo<QString>(value, QString::fromUtf8(fallback));
}
// Empty text for Null, else the value as text.
QString NullToEmpty(const QVariant& value);

// Without leading and trailing spaces; tabs and line breaks are kept.
QString TrimBlanks(const QString& text);

// The one address check of every program (the list window, the sender's recipients, the reader's
// bounces): a dot-atom local part of at most 64 bytes, "@", a host name or an address literal
// ([192.0.2.1], [IPv6:2001:db8::1]); at most 254 bytes in all (UTF-8), so a whole address fits the
// resume file's key. Letters beyond US-ASCII count as letters. A display name before "<address>" is
// not examined.
bool IsEmailAddressValid(const QString& text);
// The address that passed the check above, without its display name and brackets; nullopt when
// the text fails it. What is sent and recorded is this string, the very one that was checked.
std::optional<QString> ValidEmailAddress(const QString& text);

// Text between the first `start` and the next `end` (letter case ignored), trimmed of blanks;
// empty when either is missing.
QString TextBetween(const QString& text, const QString& start, const QString& end);
// Without leading and trailing CR, LF and blanks; line breaks inside stay.
QString TrimLineBreaks(const QString& text);
// The quoted value of an attribute of the first such tag ("body", "bgcolor"); empty when none.
QString GetTagAttribute(const QString& html, const QString& tag, const QString& attribute);
// 0x00BBGGRR to "#RRGGBB"; nullopt for a negative value or one above 0xFFFFFF.
std::optional<QString> ColorToHtml(qint64 colour);

// The path up to and including its last '/' (or '\'), empty text when it has none.
QString GetFolderPart(const QString& path);
// True when the path names an existing file or folder.
bool FileExists(const QString& path);
