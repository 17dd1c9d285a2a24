#pragma once

#include <QString>
#include <QStringView>

namespace mailsift {

// A delivery status code (RFC 3463, d.d.d) written after the message's Subject: line and set off
// by delimiters; without one, "5.1.1" when the text holds a known failure phrase, else "4.1.1".
QString FindStatusCode(const QString& text);

// True for one ASCII digit.
bool IsDigitChar(QStringView character);

} // namespace mailsift
