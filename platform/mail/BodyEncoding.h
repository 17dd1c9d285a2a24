#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The bytes of a text body: charset conversion, line ends, and 7bit or 8bit as GMime would send it.
namespace mail {

bool isUtf8Name(const QByteArray& charset);
bool isLatin1Name(const QByteArray& charset);
// Text converted to the charset, or nullopt when the charset is unknown or cannot hold a character.
std::optional<QByteArray> encodeText(const QString& text, const QByteArray& charset);
// The text with every CR LF and lone CR made LF, the line end GMime takes in.
QString lfOnly(const QString& text);
// A body as GMime sends it in 7bit or 8bit: the charset's bytes, every line end CR LF. Nothing when
// GMime would choose another encoding or the charset cannot hold the text.
std::optional<QByteArray>
plainBodyBytes(const QString& text, const QByteArray& charset, bool allow8bit, bool* eightBit);

} // namespace mail
