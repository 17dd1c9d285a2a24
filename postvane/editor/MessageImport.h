#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace editor {

// The largest file either message editor imports.
inline constexpr qint64 maxMessageImportBytes = 64000;

// Asks for a file to import into a message: remembers its folder under settingsKey (before the checks,
// so a refused file's folder is offered next time too), refuses a file over the limit and asks before
// the message text is replaced. Nothing when the user gave up or the file was refused.
std::optional<QString> ChooseMessageImport(QWidget* parent, const QString& settingsKey, const QString& filter);

} // namespace editor
