#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace mail {

// The bytes a file must start with to be recognised as a picture.
inline constexpr qsizetype pictureHeadSize = 32;

// The type of a picture by its first bytes: "image/png", "image/jpeg", "image/gif", "image/bmp",
// "image/webp" or "image/vnd.microsoft.icon"; empty for anything else. Only these are embedded
// in a message, whatever a file's name says.
QByteArray pictureTypeOf(QByteArrayView head);

// The picture type of a file; empty when it cannot be read or is no picture.
QByteArray pictureTypeOfFile(const QString& path);

} // namespace mail
