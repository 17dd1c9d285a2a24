#pragma once

#include <QString>

// Downloads the address into the file, waiting for the end (an event loop of its own runs
// meanwhile). The target is deleted first, also when the download then fails. Returns TRUE WHEN
// THE DOWNLOAD FAILED. The address is never traced: it may carry an account and password.
// timeoutMs bounds the whole download; a reply longer than maxBytes (when not negative) fails.
bool DownloadFile(
    const QString& url, const QString& filePath, QString* error = nullptr, int timeoutMs = 60000, qint64 maxBytes = -1);
