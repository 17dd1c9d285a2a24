/*
 * Runs the file dialog and checks before a message editor imports a text file, returning the path
 * only when the user picked a file no larger than maxMessageImportBytes and agreed to replace the
 * current text.
 */
#include "postvane/editor/MessageImport.h"

#include "common/core/Misc.h"
#include "common/core/SettingKeys.h"
#include "common/widgets/Prompt.h"

#include <QFileInfo>
#include <QSettings>

namespace editor {

std::optional<QString> ChooseMessageImport(QWidget* parent, const QString& settingsKey, const QString& filter)
{
    QSettings settings(core::settingsOrganisation, core::settingsApplication);
    const std::optional<QString> chosen = Prompt::openFileName(
        parent, QStringLiteral("Import A Text File"), settings.value(settingsKey).toString(), filter);
    // A cancelled dialog or a blank name ends here, before the folder setting is touched.
    if (!chosen || chosen->trimmed().isEmpty())
        return std::nullopt;
    settings.setValue(settingsKey, GetFolderPart(*chosen));
    // Only the size is checked: 64,001 bytes is refused, exactly 64,000 passes.
    if (QFileInfo(*chosen).size() > maxMessageImportBytes) {
        Prompt::message(parent,
                        QStringLiteral("Not able to import files greater then 64,000 bytes (64k)"),
                        QMessageBox::Ok,
                        QMessageBox::Critical,
                        QStringLiteral("Error"));
        return std::nullopt;
    }
    if (Prompt::question(parent,
                         QStringLiteral("Warning"),
                         QStringLiteral("Import will replace the existing message text.  Do you want to continue?")) !=
        QMessageBox::Yes)
        return std::nullopt;
    return chosen;
}

} // namespace editor
