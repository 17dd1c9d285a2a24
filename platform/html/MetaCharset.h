#pragma once

#include <QString>

namespace html {

// The document with each <meta> character-set declaration (<meta charset> and the charset of a
// <meta http-equiv="Content-Type" content>) naming `charset`, changed where it stands; every other
// character stays. A document without one is returned as it is.
QString withMetaCharset(const QString& document, const QString& charset);

} // namespace html
