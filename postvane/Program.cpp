#include "postvane/Program.h"

#include "common/core/DataFolder.h"
#include "common/widgets/Prompt.h"
#include "postvane/AppState.h"
#include "postvane/ui/frmMainForm.h"

#include <QApplication>

std::optional<std::optional<proc::LockFile>> claimSingleInstance(const QString& dataPath)
{
    const QString title = QString::fromLatin1(instanceTitle);
    QString error;
    std::optional<proc::LockFile> lock = proc::holdTitle(dataPath, title, &error);
    if (!lock && proc::isTitleHeld(dataPath, title)) {
        Prompt::message(nullptr,
                        QStringLiteral("Another instance of Postvane is running"),
                        QMessageBox::Ok,
                        QMessageBox::Critical,
                        QStringLiteral("Previous Instance"));
        return std::nullopt;
    }
    return std::optional<std::optional<proc::LockFile>>(std::move(lock));
}

int runPostvane(AppState& state)
{
    Prompt::setProgramTitle(QStringLiteral("Postvane"));
    std::optional<std::optional<proc::LockFile>> instance = claimSingleInstance(GetDataPath(state.programFolder()));
    if (!instance)
        return 1;

    frmMainForm mainWindow(state);
    const frmMainForm::LoadOutcome outcome = mainWindow.load();
    if (outcome.ended)
        return outcome.exitCode;
    return QApplication::exec();
}
