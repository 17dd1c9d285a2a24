#include "sender/MessageStep.h"

#include "common/core/LeadingNumber.h"
#include "sender/Misc.h"
#include "sender/SenderTrace.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sender {

namespace {

// Header values never carry line breaks into the message.
QString headerValue(QString text)
{
    text.remove(u'\r');
    text.remove(u'\n');
    return text;
}

// The port of "host:port", read from its first five characters: blanks and tabs are skipped, a
// line break ends it (the reader would skip that too), and there is no exponent ("25e2" is 25).
double portNumber(QStringView text)
{
    const auto lineBreak = std::find_if(text.begin(), text.end(), [](QChar c) { return c == u'\r' || c == u'\n'; });
    core::LeadingNumberOptions options;
    options.exponent = false;
    return core::readLeadingNumber(QStringView(text.begin(), lineBreak).toString(), options).value;
}

bool takeValue(const QString& value, QStringList& images, QString* error)
{
    const QString lower = value.toLower();
    if (lower.startsWith(u"https://") || lower.startsWith(u"http://"))
        return true;
    for (const QString& known : images) {
        if (known.compare(value, Qt::CaseInsensitive) == 0)
            return true;
    }
    if (images.size() >= maxEmbeddedImages) {
        if (error)
            *error = QStringLiteral("More than %1 picture references").arg(maxEmbeddedImages);
        return false;
    }
    images.append(value);
    return true;
}

QString newContentId(int number)
{
    return QStringLiteral("part%1.%2@postvane").arg(number).arg(QUuid::createUuid().toString(QUuid::Id128).left(16));
}

} // namespace

SmtpAddress smtpAddressOf(const QString& server, bool ssl)
{
    const qsizetype colon = server.indexOf(u':');
    if (colon < 0)
        return {server, ssl ? 465 : 25};
    const double number = std::round(portNumber(QStringView(server).mid(colon + 1, 5)));
    const bool fits =
        number >= double(std::numeric_limits<int>::min()) && number <= double(std::numeric_limits<int>::max());
    return {server.left(colon), fits ? int(number) : 25};
}

SmtpSettings smtpSettingsOf(
    const QString& server, bool ssl, const QString& user, const QString& password, const QString& heloName, bool debug)
{
    const SmtpAddress address = smtpAddressOf(server, ssl);
    SmtpSettings settings;
    settings.host = address.host;
    settings.port = address.port;
    settings.ssl = ssl;
    settings.startTls = address.port == 587;
    settings.user = user;
    settings.password = password;
    settings.heloName = heloName;
    settings.debug = debug;
    return settings;
}

bool ExtractEmbeddedImages(const QString& html, QStringList& images, QString* error)
{
    images.clear();
    const QString src = QStringLiteral("src=\"");
    for (qsizetype p = html.indexOf(src, 0, Qt::CaseInsensitive); p >= 0;
         p = html.indexOf(src, p + 1, Qt::CaseInsensitive)) {
        qsizetype start = html.lastIndexOf(QStringLiteral("<img "), p, Qt::CaseInsensitive);
        if (start < 0)
            start = html.lastIndexOf(QStringLiteral("<img\r\n"), p, Qt::CaseInsensitive);
        if (start < 0)
            continue; // a src outside any img tag: not a picture of ours
        const qsizetype close = html.indexOf(u'>', start);
        const QString tag = close < 0 ? html.mid(start) : html.mid(start, close - start + 1 + 3);
        if (!takeValue(GetAttributeValue(QStringLiteral("src"), tag), images, error))
            return false;
    }
    const QString background = QStringLiteral("background=\"");
    for (qsizetype p = html.indexOf(background, 0, Qt::CaseInsensitive); p >= 0;
         p = html.indexOf(background, p + 1, Qt::CaseInsensitive)) {
        if (!takeValue(GetAttributeValue(QStringLiteral("background"), html.mid(p, 200)), images, error))
            return false;
    }
    const QString url = QStringLiteral("url('");
    for (qsizetype p = html.indexOf(url, 0, Qt::CaseInsensitive); p >= 0;
         p = html.indexOf(url, p + 1, Qt::CaseInsensitive)) {
        if (!takeValue(ExtractString(html.mid(p, 200), url, QStringLiteral("')")), images, error))
            return false;
    }
    return true;
}

QString pictureFilePath(const QString& reference, const QString& dataPath)
{
    QString path = reference;
    path.replace(QStringLiteral("file:///"), QStringLiteral("/"), Qt::CaseInsensitive);
    path.remove(QStringLiteral("\r\n"));
    path.replace(QStringLiteral("file://"), QString(), Qt::CaseInsensitive);
    path.remove(QStringLiteral("\r\n"));
    path.replace(QStringLiteral("%20"), QStringLiteral(" "));
    if (reference.left(5).toUpper() == u"FILE:") {
        if (path.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive))
            path = path.mid(5);
        return QDir::cleanPath(path);
    }
    path.replace(u'\\', u'/');
    const QString www = QDir::cleanPath(dataPath + QStringLiteral("/www"));
    const QString resolved = QDir::cleanPath(www + u'/' + path);
    if (path.isEmpty() || QDir::isAbsolutePath(path) || !resolved.startsWith(www + u'/'))
        return {};
    return resolved;
}

OutgoingMail buildMessage(const MessageInput& input, const QStringList& images, const QString& dataPath)
{
    OutgoingMail mail;
    mail.bounceAddress = headerValue(PartialEmailAddress(input.returnPath));
    mail.subject = headerValue(input.subject);
    mail.replyTo = headerValue(input.replyTo);
    mail.fromName = headerValue(input.fromName + u' ');
    mail.fromAddress = headerValue(input.from);
    mail.charset = input.charset.isEmpty() ? QStringLiteral("ISO-8859-1") : input.charset;
    mail.to = headerValue(input.address);
    mail.headers.append({QStringLiteral("content-transfer-encoding"), QStringLiteral("8bit")});
    if (!input.cc.isEmpty())
        mail.cc = headerValue(input.cc);

    QString html = input.htmlBody;
    int number = 0;
    for (const QString& reference : images) {
        const QString path = pictureFilePath(reference, dataPath);
        QString contentId;
        if (const QFileInfo file(path); !path.isEmpty() && file.isFile() && file.isReadable()) {
            contentId = newContentId(++number);
            mail.related.append({path, contentId});
        } else {
            WriteTraceSmtp(QStringLiteral("Embeded error: ") +
                               (path.isEmpty() ? QStringLiteral("picture outside the www folder: ") + reference
                                               : QStringLiteral("cannot read ") + path),
                           true);
        }
        if (!reference.isEmpty())
            html.replace(reference, QStringLiteral("cid:") + contentId, Qt::CaseSensitive);
    }

    if (const QFileInfo file(input.attachment); !input.attachment.isEmpty() && file.isFile() && file.isReadable())
        mail.attachment = input.attachment;
    mail.plainOnly = input.plainTextOnly;
    if (!input.plainTextOnly)
        mail.htmlBody = html;
    mail.plainBody = input.plainBody;
    return mail;
}

} // namespace sender
