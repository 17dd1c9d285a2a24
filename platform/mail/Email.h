#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace mail {

// One outgoing e-mail: header fields, bodies, related pictures and attachments, turned into MIME
// text by toMime. A new object for every message. Every header value set here loses its CR and
// LF characters, so no value can add a header line of its own.
class Email
{
public:
    struct Mailbox
    {
        QString name;
        QString address;
    };

    void setFromName(const QString& name);
    void setFromAddress(const QString& address);
    void setReplyTo(const QString& address);
    // The envelope sender (bounces go there); empty means the From address.
    void setBounceAddress(const QString& address);
    void setSubject(const QString& subject);
    // The character set of the bodies and of encoded header words; empty means "UTF-8".
    void setCharset(const QString& charset);

    const QString& fromName() const { return m_fromName; }
    const QString& fromAddress() const { return m_fromAddress; }
    const QString& replyTo() const { return m_replyTo; }
    const QString& bounceAddress() const { return m_bounceAddress; }
    const QString& subject() const { return m_subject; }
    const QString& charset() const { return m_charset; }

    // Adds every address of a text separated by "," or ";" (a bare address or "Name <address>").
    // False when the text holds no address.
    bool addMultipleTo(const QString& addresses);
    bool addMultipleCc(const QString& addresses);
    const QList<Mailbox>& to() const { return m_to; }
    const QList<Mailbox>& cc() const { return m_cc; }

    // An extra header line. "Content-Transfer-Encoding" sets how the text bodies may be sent
    // ("8bit" allows 8-bit text, otherwise 7-bit safe encodings); other Content-* and MIME-Version
    // belong to the MIME layout and are refused, as are names that are not a valid field name.
    bool addHeaderField(const QString& name, const QString& value);
    // Whether the text bodies may go as 8-bit text (a server without 8BITMIME takes none).
    bool allows8bit() const { return m_allow8bit; }
    void setAllow8bit(bool allow) { m_allow8bit = allow; }

    // Reads a picture for the HTML body and adds it as a related part. Returns its Content-ID
    // (without "cid:" or angle brackets): the one given, or a new unique one; empty when the file
    // cannot be read, is no picture or is over maxPictureFileSize (lastErrorText() says why).
    QString addRelatedFile(const QString& path, const QString& contentId = QString());
    void dropAttachments();
    // Reads the file and attaches it; false when the path is empty or the file cannot be read.
    bool addFileAttachment(const QString& path);

    // The HTML's own <meta> declarations name the charset its part is sent in. `charsetMarked`: they
    // stand as html::withMarks left them, found once for many messages, and each message fills them
    // in (and reads back the characters escaped there); otherwise each message looks for them.
    void setHtmlBody(const QString& html, bool charsetMarked = false);
    // The same with the declarations' places known (html::withMarksFilled): each charset the part is
    // tried in goes at them, with no look for them.
    void setHtmlBody(const QString& html, const QList<qsizetype>& charsetPlaces);
    void addPlainTextAlternativeBody(const QString& text);
    // A single text body of the given type (for example "text/plain"); drops the HTML body.
    void setTextBody(const QString& text, const QString& contentType = QStringLiteral("text/plain"));

    const QString& lastErrorText() const { return m_lastError; }

    // The envelope: bounce address (or From), and the To and Cc addresses in order.
    QString envelopeFrom() const;
    QStringList recipients() const;

    // The whole message: MIME-Version, Date, Message-ID, the headers above (RFC 2047 where not
    // ASCII), multipart/mixed > alternative > related as the parts require, CR LF line ends only.
    // Messages that differ from the last ones only in recipients, subject, bodies and Content-IDs
    // are written into a byte layout made once, whose boundaries stay the same from message to
    // message (one for each body in the charset or, where the charset cannot hold it, in UTF-8);
    // every other byte is the one toMimeWithGMime() writes.
    std::optional<QByteArray> toMime(QString* error = nullptr) const;
    // The same message with every part built by GMime (new boundaries each time).
    std::optional<QByteArray> toMimeWithGMime(QString* error = nullptr) const;

private:
    struct Layout;
    class GMimeWriter;
    struct FilePart
    {
        QString fileName;
        QByteArray mimeType;
        QByteArray data;
        QString contentId;
        QByteArray base64; // the data already encoded as it is sent, when known
    };
    struct Header
    {
        QByteArray name;
        QString value;
    };

    bool addAddresses(QList<Mailbox>& list, const QString& addresses);
    static std::optional<FilePart> readFile(const QString& path, QString* error);
    // GMime's text of the message; a probe gets a fixed date and Message-ID and no CR LF added at
    // its end, so a layout can be cut from it.
    std::optional<QByteArray> buildWithGMime(QString* error, bool probe) const;
    // The layout of this message's shape with the HTML and plain parts in the charset or in UTF-8.
    std::shared_ptr<const Layout> layout(bool htmlInUtf8, bool plainInUtf8) const;
    // The HTML body with its <meta> declarations naming `charset`.
    QString htmlDeclaring(const QString& charset) const;
    // The message written into its layout; nothing when its values or bodies do not fit one.
    std::optional<QByteArray> fromLayout() const;

    QString m_fromName;
    QString m_fromAddress;
    QString m_replyTo;
    QString m_bounceAddress;
    QString m_subject;
    QString m_charset = QStringLiteral("UTF-8");
    QList<Mailbox> m_to;
    QList<Mailbox> m_cc;
    QList<Header> m_headers;
    bool m_allow8bit = false;
    QList<FilePart> m_related;
    QList<FilePart> m_attachments;
    QString m_html;
    bool m_htmlMarked = false; // m_html's declarations stand as charset marks
    std::optional<QList<qsizetype>> m_charsetPlaces; // set: where m_html's declarations name its charset
    // A layout probe's: the part goes in UTF-8, as a message's does whose text the charset cannot hold.
    bool m_htmlInUtf8 = false;
    bool m_plainInUtf8 = false;
    QString m_plain;
    QByteArray m_textType; // set: a single body of this type
    bool m_hasHtml = false;
    QString m_lastError;

public:
    // A picture read once for many messages: each message takes it in with no look at its file.
    // Holds why it cannot go in when it cannot.
    class Picture
    {
    public:
        const QString& errorText() const { return m_error; }

    private:
        friend class Email;
        std::shared_ptr<const FilePart> m_part;
        QString m_error;
    };
    // Reads a picture for the HTML body, checked as addRelatedFile checks it.
    static Picture readPicture(const QString& path);
    // Adds a picture read before as a related part, as addRelatedFile adds its file.
    QString addRelatedPicture(const Picture& picture, const QString& contentId = QString());
};

// Removes CR and LF from a header value (both, wherever they stand).
QString headerSafe(const QString& value);

} // namespace mail
