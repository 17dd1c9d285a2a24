#pragma once

#include <QByteArray>
#include <QString>

// The values that make each message and picture its own: Message-ID, Content-ID, Date.
namespace mail {

// Random bytes in lower-case hex, twice as many digits as bytes.
QString randomHex(int bytes);
// "TIME.RANDOM@domain" in capitals and digits, the shape GMime gives.
QByteArray newMessageId(const QByteArray& domain);
// The domain part of an address when it is a plain domain name, for Message-ID and Content-ID.
QByteArray idDomain(const QString& address);
// The Date value GMime writes for the current second.
QByteArray currentDateText();

} // namespace mail
