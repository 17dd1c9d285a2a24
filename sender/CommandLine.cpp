/*
 * Reads and builds the single command-line argument of sender and picks its data folder.
 * parseCommandLine and chainedArgument are inverse layouts: "000042" + "1" + "0,12,7" parses to ID
 * 42, debug on, chain [12,7].
 */
#include "sender/CommandLine.h"

#include "common/core/DataFolder.h"

#include <QDir>
#include <QFileInfo>

namespace sender {

CommandLine parseCommandLine(const QString& text)
{
    CommandLine line;
    // Characters 1-6 read as a leading decimal number, 0 when they do not begin with one.
    const QString idText = text.left(6).trimmed();
    qsizetype digits = 0;
    // Only ASCII digits count. For "42ab 1" the ID is 42, and for text that begins with a letter
    // the ID is 0.
    while (digits < idText.size() && idText[digits].isDigit() && idText[digits].unicode() < 128)
        ++digits;
    line.campaignId = idText.left(digits).toLongLong();
    line.debugMode = text.size() >= 7 && text[6] == u'1';
    // The character at index 7 (the "0" after the debug digit) is skipped. Parts that are not
    // positive numbers are dropped.
    if (text.size() > 8) {
        for (const QString& part : text.mid(8).split(u',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const qint64 id = part.toLongLong(&ok);
            if (ok && id > 0)
                line.chain.append(id);
        }
    }
    return line;
}

QString chainedArgument(qint64 next, bool debugMode, const CommandLine& current)
{
    // For next 9, debug on and a current ID of 42 with chain [12,7], this gives
    // "00000910,12,7,42".
    QString argument = QStringLiteral("%1").arg(next, 6, 10, QLatin1Char('0')) + (debugMode ? u'1' : u'0') + u'0';
    for (const qint64 id : current.chain)
        argument += u',' + QString::number(id);
    argument += u',' + QString::number(current.campaignId);
    return argument;
}

QString GetSenderDataPath(const QString& programFolder)
{
    if (QFileInfo(programFolder + QStringLiteral("/velmoran.sto")).isFile())
        return programFolder;
    const QString path = GetCommonAppDataFolder() + QStringLiteral("/Postvane");
    // Owner-only rights are set only when this call created the folder, not on an existing one.
    if (!QFileInfo::exists(path) && QDir().mkpath(path))
        MakeOwnerOnly(path);
    return path;
}

} // namespace sender
