#pragma once

#include <QString>

// Shell folder numbers the programs ask for.
inline constexpr int CSIDL_DESKTOP = 0x00;
inline constexpr int CSIDL_PERSONAL = 0x05; // the user's documents
inline constexpr int CSIDL_APPDATA = 0x1a;
inline constexpr int CSIDL_COMMON_APPDATA = 0x23;

// The folder's path; empty text when it cannot be located.
QString GetSpecialFolder(int csidl);
