#pragma once

#include "platform/html/PictureReferences.h"
#include "sender/SmtpPort.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace sender {

// Host and port from the SMTPServer setting ("host" or "host:port").
struct SmtpAddress
{
    QString host;
    int port = 25;
};
SmtpAddress smtpAddressOf(const QString& server, bool ssl);

// The settings of a message for the server text and the stored configuration.
SmtpSettings smtpSettingsOf(
    const QString& server, bool ssl, const QString& user, const QString& password, const QString& heloName, bool debug);

// Local picture references of an HTML body, read with the HTML tokenizer (the src of an img or a VML
// picture, any background attribute, url() in CSS) in the order found, each as it reads; http(s), cid: and
// data: references and repeats (the same text) are left out.
// More than maxEmbeddedImages references is an error: no message of that body can be sent.
inline constexpr int maxEmbeddedImages = 100;
[[nodiscard]] bool ExtractEmbeddedImages(const QString& html, QStringList& images, QString* error = nullptr);
// The same from the places of the body read once (html::pictureReferences), which
// markPicturePlaces then takes too: a long page is parsed once a run.
[[nodiscard]] bool
ExtractEmbeddedImages(const QList<html::PictureReference>& places, QStringList& images, QString* error = nullptr);

// The file a picture reference names: "file:" references as written, others only inside
// <data folder>/www. Empty when a relative reference leaves that folder.
QString pictureFilePath(const QString& reference, const QString& dataPath);

// The inputs of one message as the run hands them over.
struct MessageInput
{
    QString address; // bare recipient address
    QString cc;
    QString replyTo;
    QString from;
    QString returnPath;
    QString subject; // merged
    QString htmlBody; // merged
    QString plainBody; // merged
    QString attachment;
    QString fromName; // campaign FromName
    QString charset; // campaign CharacterSet
    bool htmlCharsetMarked = false; // htmlBody is a markedPage, merged
    bool plainTextOnly = false;
};

// A picture reference whose file goes into a message as a related part.
struct EmbeddedPicture
{
    QString reference; // as the HTML writes it
    QString path;
};

// The references of `images` whose files are readable picture files (by their content), each with
// its file; every other reference is named in `leftOut` with why it stays out of the message.
QList<EmbeddedPicture> embeddablePictures(const QStringList& images, const QString& dataPath, QStringList* leftOut);

// The HTML with each place that names one of `pictures` (an src or background value, a CSS url())
// marked for that picture's part; text, links and every other reference stay as written, and the
// page's own mark characters are escaped (html::withMarks). Done on the HTML before list values are
// merged in, so no merged message is parsed again.
QString markPicturePlaces(const QString& html, const QList<EmbeddedPicture>& pictures);
// The page as a run makes all its messages of it, from the places of `html` read already: its
// picture places marked as markPicturePlaces marks them and its <meta> charset declarations marked
// for the message's charset (html::charsetMarks). Values are merged into it escaped
// (MergeEngine::MergeValues, marked), and its messages are built with htmlCharsetMarked.
QString
markedPage(const QString& html, const QList<html::PictureReference>& places, const QList<EmbeddedPicture>& pictures);

// The charset of the messages of a campaign whose CharacterSet is `campaignCharset`.
QString messageCharset(const QString& campaignCharset);

// Builds the message: addresses, headers, pictures as related parts, bodies and attachment. The
// places that markPicturePlaces marked in the HTML get their part's cid:; a marked page's escaped
// characters are read back and its charset marks' places found, for the mail to fill
// (html::withMarksFilled).
OutgoingMail buildMessage(const MessageInput& input, const QList<EmbeddedPicture>& pictures);

} // namespace sender
