#pragma once

#include <QMap>
#include <QString>

// Text `number` (counted from 1) of the phrase file <program folder>/<fileName>; empty beyond the
// last record; "GetLMF: Unknown error Index:<number>" when the file or a record cannot be read.
QString GetLMF(long number, const QString& fileName);
// The same for a phrase file given by its full path.
QString GetLMFAt(const QString& filePath, long number);

// postvane's built-in texts by number (48, 49: the Run command's missing addresses).
void LoadDefaultPhrases();
const QMap<int, QString>& DefaultPhrases();
