#pragma once

#include "platform/textreader/Windows1252.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Reading text files written by people and other programs: UTF-8 when the bytes are valid UTF-8
// (a byte-order mark is dropped), else Windows-1252.

QString DecodeText(const QByteArray& bytes);

// The whole file as text, line ends as they are. nullopt when it cannot be read.
std::optional<QString> ReadTextFile(const QString& path, QString* error = nullptr);
// The file split into lines at CR LF, CR or LF; a final line end adds no empty line.
std::optional<QStringList> ReadTextLines(const QString& path, QString* error = nullptr);
// Splits text at CR LF, CR or LF; a final line end adds no empty line.
QStringList SplitLines(const QString& text);
