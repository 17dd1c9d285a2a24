#pragma once

#include <QString>

#include <optional>

namespace editor {

// Takes a picture into the message: copies it into <data folder>/www/images/ and returns the
// reference the message uses ("images/<name>", relative to www, where sender finds the pictures
// it embeds). The name is the file's own made safe for a reference, with "-2", "-3", ... before
// its extension when that name is taken. A picture already inside www is referenced where it is.
std::optional<QString> TakePictureIntoWww(const QString& dataPath, const QString& source, QString* error = nullptr);

} // namespace editor
