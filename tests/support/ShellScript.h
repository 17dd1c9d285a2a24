#pragma once

#include <QFile>
#include <QString>

// Writes an executable /bin/sh script (a stand-in program) at path; false when it cannot be written.
inline bool writeShellScript(const QString& path, const QString& body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(("#!/bin/sh\n" + body + "\n").toUtf8()) < 0)
        return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
