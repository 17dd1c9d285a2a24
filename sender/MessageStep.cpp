/*
 * Turns the server setting into SMTP settings and prepares one message of a run.
 * ExtractEmbeddedImages gathers a body's local picture references, embeddablePictures keeps those
 * whose files are readable pictures, and markPicturePlaces or markedPage marks their places in the
 * HTML before values are merged. buildMessage then gives each kept picture a content id and a
 * related part. The picture list's order ties these together: the mark made for picture i
 * (html::pictureMark(i)) is filled with the i-th cid: address, so marking and building must be
 * given the same list in the same order.
 */
#include "sender/MessageStep.h"

#include "common/core/LeadingNumber.h"
#include "platform/html/MetaCharset.h"
#include "platform/html/PictureReferences.h"
#include "platform/mail/PictureType.h"
#include "sender/Misc.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sender {

namespace {

// Header values never carry line breaks into the message.
QString headerValue(QString text)
{
    // Both characters are removed wherever they stand, not only at the ends, so "a\r\nb" becomes
    // "ab" and no value can start a header line of its own.
    text.remove(u'\r');
    text.remove(u'\n');
    return text;
}

// The port of "host:port", read from its first five characters: blanks and tabs are skipped, a
// line break ends it (the reader would skip that too), and there is no exponent ("25e2" is 25).
double portNumber(QStringView text)
{
    // Only the text before the first CR or LF is read, so "587\r\n9" gives 587.
    const auto lineBreak = std::find_if(text.begin(), text.end(), [](QChar c) { return c == u'\r' || c == u'\n'; });
    core::LeadingNumberOptions options;
    options.exponent = false;
    return core::readLeadingNumber(QStringView(text.begin(), lineBreak).toString(), options).value;
}

// Adds one reference to `images` unless it is remote, inline or already held, and returns false
// only when a new local reference would go past maxEmbeddedImages, with the reason in `error` when
// one is given.
bool takeValue(const QString& value, QStringList& images, QString* error)
{
    // Remote pictures stay links; a part or inline data is no file.
    const QString lower = value.toLower();
    if (lower.startsWith(u"https://") || lower.startsWith(u"http://") || lower.startsWith(u"cid:") ||
        lower.startsWith(u"data:"))
        return true;
    // File names differ in letter case here: "a.png" and "A.png" are two pictures.
    if (images.contains(value))
        return true;
    // The repeat check comes first, so with 100 references held a repeat still passes while the
    // 101st distinct one fails.
    if (images.size() >= maxEmbeddedImages) {
        if (error)
            *error = QStringLiteral("More than %1 picture references").arg(maxEmbeddedImages);
        return false;
    }
    images.append(value);
    return true;
}

// The number keeps the parts of one message apart, and the first 16 hex digits of a fresh UUID
// (Id128 has no braces or dashes) keep ids apart between messages.
QString newContentId(int number)
{
    return QStringLiteral("part%1.%2@postvane").arg(number).arg(QUuid::createUuid().toString(QUuid::Id128).left(16));
}

} // namespace

// Without a colon the port follows SSL: 465 with it, 25 without. After the colon at most five
// characters are read, so "host:1234567" reads "12345"; a rounded number outside the int range
// falls back to 25.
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
    // STARTTLS is chosen by the port alone, so "host:587" with ssl set turns on both flags.
    settings.startTls = address.port == 587;
    settings.user = user;
    settings.password = password;
    settings.heloName = heloName;
    settings.debug = debug;
    return settings;
}

// Parses the whole body; the list overload lets a caller that has parsed it already reuse those
// places.
bool ExtractEmbeddedImages(const QString& html, QStringList& images, QString* error)
{
    return ExtractEmbeddedImages(html::pictureReferences(html::Document(html)), images, error);
}

bool ExtractEmbeddedImages(const QList<html::PictureReference>& places, QStringList& images, QString* error)
{
    // Cleared first so the list holds only this body's references; on failure it keeps those taken
    // before the limit was reached. Empty addresses are skipped without counting.
    images.clear();
    for (const html::PictureReference& reference : places) {
        if (!reference.address.isEmpty() && !takeValue(reference.address, images, error))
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
    // A reference that starts with "file:" in any case is only cleaned, with no folder check; a
    // "file:" still left after the replacements, as in "file:a.png", is cut off.
    if (reference.left(5).toUpper() == u"FILE:") {
        if (path.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive))
            path = path.mid(5);
        return QDir::cleanPath(path);
    }
    path.replace(u'\\', u'/');
    const QString www = QDir::cleanPath(dataPath + QStringLiteral("/www"));
    const QString resolved = QDir::cleanPath(www + u'/' + path);
    // With data folder /d, "img/../../x.png" resolves to "/d/x.png" and is refused; the added "/"
    // also refuses "../wwwx/a.png", whose "/d/wwwx/a.png" begins with "/d/www".
    if (path.isEmpty() || QDir::isAbsolutePath(path) || !resolved.startsWith(www + u'/'))
        return {};
    return resolved;
}

// The checks run in order and the first that fails gives the reason; kept pictures stay in the
// order of `images`, the index their marks and content ids use.
QList<EmbeddedPicture> embeddablePictures(const QStringList& images, const QString& dataPath, QStringList* leftOut)
{
    QList<EmbeddedPicture> pictures;
    for (const QString& reference : images) {
        const QString path = pictureFilePath(reference, dataPath);
        QString reason;
        if (path.isEmpty())
            reason = QStringLiteral("picture outside the www folder: ") + reference;
        else if (const QFileInfo file(path); !file.isFile() || !file.isReadable())
            reason = QStringLiteral("cannot read ") + path;
        else if (const QString problem = mail::pictureSizeProblem(file.size()); !problem.isEmpty())
            reason = QStringLiteral("picture %1, left out of the message: ").arg(problem) + path;
        else if (mail::pictureTypeOfFile(path).isEmpty())
            reason = QStringLiteral("not a picture, left out of the message: ") + path;
        if (reason.isEmpty())
            pictures.append({reference, path});
        else if (leftOut)
            leftOut->append(reason);
    }
    return pictures;
}

namespace {

// The marks of the places of `places` that name one of `pictures`.
QList<std::pair<html::Span, QString>> placeMarks(const QList<html::PictureReference>& places,
                                                 const QList<EmbeddedPicture>& pictures)
{
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < pictures.size(); ++i)
        index.insert(pictures[i].reference, i);
    QList<std::pair<html::Span, QString>> marks;
    // Places are matched by exact text, so a place naming a remote or left-out reference gets no
    // mark and stays as written.
    for (const html::PictureReference& place : places)
        if (const auto found = index.constFind(place.address); found != index.cend())
            marks.append({place.place, html::pictureMark(*found)});
    return marks;
}

} // namespace

QString markPicturePlaces(const QString& html, const QList<EmbeddedPicture>& pictures)
{
    // With no pictures the page is not parsed, but withMarks still runs so the page's own mark
    // characters are escaped as in the other case.
    if (pictures.isEmpty())
        return html::withMarks(html, {});
    return html::withMarks(html, placeMarks(html::pictureReferences(html::Document(html)), pictures));
}

QString
markedPage(const QString& html, const QList<html::PictureReference>& places, const QList<EmbeddedPicture>& pictures)
{
    return html::withMarks(html, placeMarks(places, pictures) + html::charsetMarks(html));
}

QString messageCharset(const QString& campaignCharset)
{
    // An empty CharacterSet gives ISO-8859-1.
    return campaignCharset.isEmpty() ? QStringLiteral("ISO-8859-1") : campaignCharset;
}

OutgoingMail buildMessage(const MessageInput& input, const QList<EmbeddedPicture>& pictures)
{
    OutgoingMail mail;
    // A bare return path goes in angle brackets; one holding a quote or "<" is kept as written.
    mail.bounceAddress = headerValue(PartialEmailAddress(input.returnPath));
    mail.subject = headerValue(input.subject);
    mail.replyTo = headerValue(input.replyTo);
    // The space is added before line breaks are removed, so an empty FromName gives " ".
    mail.fromName = headerValue(input.fromName + u' ');
    mail.fromAddress = headerValue(input.from);
    mail.charset = messageCharset(input.charset);
    mail.htmlCharsetMarked = input.htmlCharsetMarked;
    mail.to = headerValue(input.address);
    mail.headers.append({QStringLiteral("content-transfer-encoding"), QStringLiteral("8bit")});
    if (!input.cc.isEmpty())
        mail.cc = headerValue(input.cc);

    // Each picture gets a part, and each place marked for it its cid:.
    QStringList addresses;
    // Ids are numbered from 1 in picture order, and addresses[i] is the cid: for the marks
    // placeMarks made with index i.
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        const QString contentId = newContentId(int(i) + 1);
        mail.related.append({pictures[i].path, contentId});
        addresses.append(QStringLiteral("cid:") + contentId);
    }

    // The attachment is taken only when it names a readable regular file; otherwise the message
    // goes without one and no error is given.
    if (const QFileInfo file(input.attachment); !input.attachment.isEmpty() && file.isFile() && file.isReadable())
        mail.attachment = input.attachment;
    mail.plainOnly = input.plainTextOnly;
    // A plain-only message has no HTML part, so its marks are never filled; the plain body is set
    // in both cases.
    if (!input.plainTextOnly) {
        // The marks found once here: the part takes the charset's name at their places, in whichever
        // charset it goes in.
        html::FilledPage page = html::withMarksFilled(input.htmlBody, addresses, input.htmlCharsetMarked);
        mail.htmlBody = std::move(page.text);
        mail.htmlCharsetPlaces = std::move(page.charsetPlaces);
    }
    mail.plainBody = input.plainBody;
    return mail;
}

} // namespace sender
