/*
 * Recognises a picture by its first bytes, whatever the file's name says, and gives its MIME type
 * or nothing. pictureTypeOfFile reads at most pictureHeadSize bytes of a file and hands them to
 * pictureTypeOf. pictureSizeProblem checks a size against maxPictureFileSize and builds the text
 * for a file that is too large.
 */
#include "platform/mail/PictureType.h"

#include <QFile>

namespace mail {

namespace {

bool startsWith(QByteArrayView head, QByteArrayView magic, qsizetype at = 0)
{
    // The size check comes before sliced, so a head that is too short gives false instead of
    // reading past its end.
    return head.size() >= at + magic.size() && head.sliced(at, magic.size()) == magic;
}

quint32 littleEndian32(QByteArrayView head, qsizetype at)
{
    // The lowest byte comes first, so 28 00 00 00 gives 40; the caller must supply four bytes from
    // `at`.
    return quint32(quint8(head.at(at))) | quint32(quint8(head.at(at + 1))) << 8 |
           quint32(quint8(head.at(at + 2))) << 16 | quint32(quint8(head.at(at + 3))) << 24;
}

} // namespace

QByteArray pictureTypeOf(QByteArrayView head)
{
    if (startsWith(head, "\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (startsWith(head, "\xff\xd8\xff"))
        return "image/jpeg";
    if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a"))
        return "image/gif";
    // The WEBP tag follows the four-byte RIFF size, so it is checked at offset 8.
    if (startsWith(head, "RIFF") && startsWith(head, "WEBP", 8))
        return "image/webp";
    // "BM" alone starts many texts: the header size that follows must be one a bitmap has.
    if (startsWith(head, "BM") && head.size() >= 18) {
        const quint32 infoSize = littleEndian32(head, 14);
        if (infoSize == 12 || infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 64 || infoSize == 108 ||
            infoSize == 124)
            return "image/bmp";
    }
    // An icon directory: reserved 0, type 1, at least one image, whose entry's reserved byte is 0.
    if (startsWith(head, QByteArrayView("\0\0\1\0", 4)) && head.size() >= 10 && (head.at(4) != 0 || head.at(5) != 0) &&
        head.at(9) == 0)
        return "image/vnd.microsoft.icon";
    return {};
}

QByteArray pictureTypeOfFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty result as one that is no picture.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return pictureTypeOf(file.read(pictureHeadSize));
}

QString pictureSizeProblem(qint64 size)
{
    if (size <= maxPictureFileSize)
        return {};
    // 32 MiB divided by 1024 * 1024 gives "larger than 32 MiB"; a size equal to the limit still
    // passes.
    return QStringLiteral("larger than %1 MiB").arg(maxPictureFileSize / (1024 * 1024));
}

} // namespace mail
