#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252 bytes to text (bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D map to the same code points).
QString DecodeWindows1252(const QByteArray& bytes);
