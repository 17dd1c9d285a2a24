#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace mail {

// The bytes a file must start with to be recognised as a picture.
inline constexpr qsizetype pictureHeadSize = 32;

// The largest picture file a message takes in. A picture a message shows is a small part of this,
// and few servers take a whole message as large; a larger file is left out without being read.
inline constexpr qint64 maxPictureFileSize = 32 * 1024 * 1024;

// The type of a picture by its first bytes: "image/png", "image/jpeg", "image/gif", "image/bmp",
// "image/webp" or "image/vnd.microsoft.icon"; empty for anything else. Only these are embedded
// in a message, whatever a file's name says.
QByteArray pictureTypeOf(QByteArrayView head);

// The picture type of a file; empty when it cannot be read or is no picture.
QByteArray pictureTypeOfFile(const QString& path);

// Why a file's size keeps it out of a message ("larger than 32 MiB"); empty when it may go in.
QString pictureSizeProblem(qint64 size);

} // namespace mail
