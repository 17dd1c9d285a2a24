#pragma once

#include <QString>

namespace html {

// The document with each <meta> character-set declaration (<meta charset> and the charset of a
// <meta http-equiv="Content-Type" content>) naming `charset`, changed where it stands; every other
// character stays. A document without one is returned as it is. The declarations are found by
// their start tags, as a reader finds them before it parses, with no tree and no process: every
// message of a run can name the charset its part is sent in at the cost of a scan of its text.
QString withMetaCharset(const QString& document, const QString& charset);

} // namespace html
