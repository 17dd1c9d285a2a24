/*
 * Turns a body's text into the bytes of a 7bit or 8bit text part. encodeText converts to the named
 * charset: UTF-8 and Latin-1 through Qt, any other charset through iconv. plainBodyBytes builds on
 * it and refuses a NUL byte, 8-bit bytes when they are not allowed, and lines over 900 bytes or
 * starting with "From ". It then returns the bytes unchanged when every line already ends in CR
 * LF, or else a copy with each LF, CR or CR LF made CR LF.
 */
#include "platform/mail/BodyEncoding.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace mail {

namespace {

// The longest line GMime sends as it is; a longer one gets another transfer encoding.
constexpr qsizetype plainLineRoom = 900;

} // namespace

bool isUtf8Name(const QByteArray& charset)
{
    return charset.compare("utf-8", Qt::CaseInsensitive) == 0 || charset.compare("utf8", Qt::CaseInsensitive) == 0;
}

bool isLatin1Name(const QByteArray& charset)
{
    // Only these four spellings, compared without case, count as Latin-1; any other alias goes
    // through iconv.
    for (const char* name : {"iso-8859-1", "iso8859-1", "latin1", "l1"})
        if (charset.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

std::optional<QByteArray> encodeText(const QString& text, const QByteArray& charset)
{
    if (isUtf8Name(charset))
        return text.toUtf8();
    // The usual campaign charset, converted without iconv.
    if (isLatin1Name(charset)) {
        // OR-ing every UTF-16 unit exceeds 0xff as soon as one character lies outside Latin-1: 'é'
        // (0xe9) stays within it, while '€' (0x20ac) pushes it over. Such text is refused rather
        // than passed to toLatin1, which would substitute '?'.
        char16_t bits = 0;
        const char16_t* const units = QStringView(text).utf16();
        for (qsizetype i = 0; i < text.size(); ++i)
            bits |= units[i];
        if (bits > 0xff)
            return std::nullopt;
        return text.toLatin1();
    }
    const QByteArray source = text.toUtf8();
    // iconv_open takes the target charset first; an unknown name gives (iconv_t)-1.
    iconv_t cd = iconv_open(charset.constData(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // Most charsets need no more bytes than UTF-8 does; the buffer grows for those that do.
    QByteArray out(source.size() + 16, Qt::Uninitialized);
    char* in = const_cast<char*>(source.constData());
    size_t inLeft = static_cast<size_t>(source.size());
    qsizetype used = 0;
    bool ok = true;
    // There are two phases: converting all input, then one call with null input that writes any
    // closing shift sequence a stateful charset needs. On E2BIG the same phase repeats in a larger
    // buffer, because iconv has already advanced in and inLeft past what it converted.
    for (bool flushing = false;;) {
        char* outPtr = out.data() + used;
        size_t outLeft = static_cast<size_t>(out.size() - used);
        const size_t result =
            flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft) : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // used counts every byte written so far, so after a resize the next call resumes right
        // after them.
        used = out.size() - static_cast<qsizetype>(outLeft);
        if (result == static_cast<size_t>(-1)) {
            // Any other error, such as EILSEQ for a character the charset cannot hold, gives
            // nullopt.
            if (errno != E2BIG) {
                ok = false;
                break;
            }
            // With 10 bytes of UTF-8 the buffer starts at 26 bytes, then grows to 68 and then to
            // 152.
            out.resize(out.size() * 2 + 16);
            continue;
        }
        if (flushing)
            break;
        flushing = true;
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.truncate(used);
    return out;
}

QString lfOnly(const QString& text)
{
    if (!text.contains(QLatin1Char('\r')))
        return text;
    QString out;
    out.reserve(text.size());
    const QChar* p = text.constData();
    const QChar* const end = p + text.size();
    for (; p < end; ++p) {
        if (*p != QLatin1Char('\r'))
            out += *p;
        else if (p + 1 == end || p[1] != QLatin1Char('\n'))
            out += QLatin1Char('\n');
    }
    return out;
}

std::optional<QByteArray> plainBodyBytes(const QString& text, const QByteArray& charset, bool allow8bit, bool* eightBit)
{
    // UTF-8 and Latin-1 keep a body's CR LF as they are, so a clean body needs no copy below.
    const bool keepsLineEnds = isUtf8Name(charset) || isLatin1Name(charset);
    std::optional<QByteArray> encoded = encodeText(keepsLineEnds ? text : lfOnly(text), charset);
    if (!encoded)
        return std::nullopt;
    QByteArray bytes = std::move(*encoded);
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    // A NUL byte anywhere rules out both 7bit and 8bit.
    if (std::memchr(p, 0, size_t(bytes.size())))
        return std::nullopt;
    // The OR of all bytes has 0x80 set exactly when some byte is non-ASCII. eightBit must not be
    // null, and it is written even when the result is nullopt.
    unsigned char bits = 0;
    for (const char c : std::as_const(bytes))
        bits |= static_cast<unsigned char>(c);
    *eightBit = (bits & 0x80) != 0;
    if (*eightBit && !allow8bit)
        return std::nullopt;

    // Most bodies have CR LF line ends already: checked a line at a time and handed on as they are.
    bool clean = true;
    // The body stays clean only if each LF follows a CR, no line text holds another CR, and no
    // line exceeds 900 bytes or starts with "From ". A last line without LF is allowed, so
    // "a\r\nb" is clean and "a\nb" is not.
    for (const char* line = p; line < end && clean;) {
        const char* lf = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
        const char* const stop = lf ? lf : end;
        // textEnd leaves out the CR before the LF; the case lf == line is caught by the first test
        // before lf[-1] is read.
        const char* const textEnd = lf ? lf - 1 : end;
        if (lf && (lf == line || lf[-1] != '\r'))
            clean = false;
        else if (textEnd - line > plainLineRoom || std::memchr(line, '\r', size_t(textEnd - line)) ||
                 (textEnd - line >= 5 && std::memcmp(line, "From ", 5) == 0))
            clean = false;
        line = stop + 1;
    }
    if (clean)
        return bytes;

    QByteArray out;
    // The reserve leaves room for roughly one added CR per 16 bytes.
    out.reserve(bytes.size() + bytes.size() / 16 + 8);
    // Each run up to a CR or LF is copied and followed by CR LF, with a CR LF pair taken as one
    // line end. "a\rb\nc" becomes "a\r\nb\r\nc"; text after the last line end gets no CR LF.
    while (p < end) {
        const char* q = p;
        while (q < end && *q != '\n' && *q != '\r')
            ++q;
        // The same per-line limits as the clean check apply here; a breach means another transfer
        // encoding, so nullopt.
        if (q - p > plainLineRoom || (q - p >= 5 && std::memcmp(p, "From ", 5) == 0))
            return std::nullopt;
        out.append(p, q - p);
        if (q == end)
            break;
        out.append("\r\n", 2);
        if (*q == '\r' && q + 1 < end && q[1] == '\n')
            ++q;
        p = q + 1;
    }
    return out;
}

} // namespace mail
