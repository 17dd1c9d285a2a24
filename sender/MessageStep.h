#pragma once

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

// Local picture references of an HTML body, read with the HTML tokenizer (an img's src, any
// background attribute, url() in CSS) in the order found, each as it reads; http(s), cid: and
// data: references and repeats (letter case ignored) are left out.
// More than maxEmbeddedImages references is an error.
inline constexpr int maxEmbeddedImages = 100;
[[nodiscard]] bool ExtractEmbeddedImages(const QString& html, QStringList& images, QString* error = nullptr);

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
    bool plainTextOnly = false;
};

// Builds the message: addresses, headers, pictures as related parts whose cid: the HTML uses,
// bodies and attachment. `images` are the references found in the unmerged HTML; only those that
// are readable picture files are embedded, and only their places in the HTML are rewritten. Any
// other is left as written and named in the trace.
OutgoingMail buildMessage(const MessageInput& input, const QStringList& images, const QString& dataPath);

} // namespace sender
