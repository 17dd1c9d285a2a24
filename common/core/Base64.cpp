/*
 * Encodes text as Base64 and decodes it back, treating each character as one byte, with the pad
 * character chosen by the caller. Encoding reads three bytes at a time and writes two to four
 * alphabet characters per group, then pads the output to a multiple of four. Decoding reads four
 * characters at a time, turns each into its 6-bit index through indexOf, and writes one to three
 * bytes. Then it drops every NUL byte, so an "A" pad, which decodes to zero bits, leaves nothing
 * behind. For example, "M" (byte 77) encodes to "TQ" and is padded to "TQ==" or "TQAA".
 */
#include "common/core/Base64.h"

#include "common/core/Trace.h"

#include <QByteArray>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the 6-bit value of an alphabet character and -1 for anything else, including the "=" pad,
// so the decoder skips the bytes that such a character would have completed.
int indexOf(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'A' && u <= u'Z')
        return u - u'A';
    if (u >= u'a' && u <= u'z')
        return u - u'a' + 26;
    if (u >= u'0' && u <= u'9')
        return u - u'0' + 52;
    if (u == u'+')
        return 62;
    if (u == u'/')
        return 63;
    return -1;
}

// One character is one byte; text beyond Latin-1 has no such byte, so it goes as UTF-8.
QByteArray textBytes(const QString& text)
{
    // A single character above 0xFF switches the whole text to UTF-8, not just that character.
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return text.toUtf8();
    }
    return text.toLatin1();
}

} // namespace

QString Base64_encode(const QString& text, const QString& pad)
{
    const QByteArray bytes = textBytes(text);
    QString out;
    // Four output characters for each started group of three bytes, e.g. 4 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (qsizetype i = 0; i < bytes.size(); i += 3) {
        // The bytes still unread, which can be 1 or 2 in the last group; the missing bytes count
        // as zero.
        const qsizetype left = bytes.size() - i;
        const int c1 = static_cast<unsigned char>(bytes.at(i));
        const int c2 = left > 1 ? static_cast<unsigned char>(bytes.at(i + 1)) : 0;
        const int c3 = left > 2 ? static_cast<unsigned char>(bytes.at(i + 2)) : 0;
        out += QLatin1Char(alphabet[c1 / 4]);
        out += QLatin1Char(alphabet[(c1 % 4) * 16 + c2 / 16]);
        // A last group of one byte gives two characters and a group of two gives three; only full
        // groups give four.
        if (left > 1)
            out += QLatin1Char(alphabet[(c2 % 16) * 4 + c3 / 64]);
        if (left > 2)
            out += QLatin1Char(alphabet[c3 % 64]);
    }
    // Only a short last group leaves a length that is not a multiple of four, e.g. "TQ" has length
    // 2 and gets two pad characters.
    if (out.size() % 4 != 0) {
        if (pad.isEmpty()) {
            ProgramTrace().write(QStringLiteral("Base64/Base64_encode: Error Invalid procedure call or argument"),
                                 true);
            return {};
        }
        // Only the first character of pad is used.
        out += QString(4 - out.size() % 4, pad.at(0));
    }
    return out;
}

QString Base64_decode(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    for (qsizetype i = 0; i < text.size(); i += 4) {
        // Positions past the end read as -1, the same as a pad "=", so a short last group yields
        // fewer bytes.
        const auto at = [&](qsizetype k) { return i + k < text.size() ? indexOf(text.at(i + k)) : -1; };
        const int a = at(0);
        const int b = at(1);
        const int c = at(2);
        const int d = at(3);
        // Low eight bits of the two's-complement value, also where a, b or c is -1.
        if (b >= 0)
            bytes += char((a * 4 + b / 16) & 0xFF);
        if (c >= 0)
            bytes += char((b * 16 + c / 4) & 0xFF);
        if (d >= 0)
            bytes += char((c * 64 + d) & 0xFF);
    }
    // The pad "A" stands for zero bits: the NULs it makes are not part of the text.
    bytes.removeIf([](char byte) { return byte == '\0'; });
    // Each decoded byte becomes one character with code 0..255.
    return QString::fromLatin1(bytes);
}

QString memeencode(int index)
{
    if (index < 0 || index > 63)
        return {};
    return QString(QLatin1Char(alphabet[index]));
}

int mimedecode(const QString& character)
{
    if (character.isEmpty())
        return -1;
    return indexOf(character.at(0));
}
