#pragma once

#include "platform/mail/Email.h"

#include <QByteArray>
#include <QList>

#include <memory>

namespace mail {

// The bytes of a message of a given shape that stay the same from one message to the next,
// with the places between them where each message's own values go.
struct Email::Layout
{
    enum class Slot
    {
        Date,
        Subject,
        To,
        Cc,
        MessageId,
        ContentId, // of related file `index`
        HtmlEncoding,
        HtmlBody,
        PlainEncoding,
        PlainBody,
    };
    struct Place
    {
        Slot slot;
        qsizetype index = 0;
    };

    // The Message-ID a layout probe carries (GMimeWriter writes it), found again in GMime's text.
    static constexpr const char* probeMessageId = "pvlayout.mid@pvlayout.invalid";

    // What the layout was made for.
    QString fromName;
    QString fromAddress;
    QString replyTo;
    QString charset;
    QList<Header> headers;
    bool allow8bit = false;
    QByteArray textType;
    bool hasHtml = false;
    bool plainPart = false;
    bool hasCc = false;
    bool htmlInUtf8 = false; // the HTML part goes in UTF-8: the charset cannot hold the page
    bool plainInUtf8 = false;
    QList<FilePart> related; // content IDs left out
    QList<FilePart> attachments;

    bool usable = false; // GMime's text held every probe value once
    QList<QByteArray> texts; // texts[i] stands before places[i]; the last one after all
    QList<Place> places;
    qsizetype fixedSize = 0;

    static bool sameFile(const FilePart& a, const FilePart& b)
    {
        return a.fileName == b.fileName && a.mimeType == b.mimeType && a.data == b.data;
    }
    static bool sameFiles(const QList<FilePart>& a, const QList<FilePart>& b)
    {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (!sameFile(a[i], b[i]))
                return false;
        return true;
    }
    static bool sameHeaders(const QList<Header>& a, const QList<Header>& b)
    {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a[i].name != b[i].name || a[i].value != b[i].value)
                return false;
        return true;
    }
    // Where a probe value stands in the probe message.
    struct Found
    {
        qsizetype at;
        qsizetype size;
        Place place;
    };

    // A layout of the email's shape with its parts in the charset or in UTF-8, not cut yet.
    static std::shared_ptr<Layout> shapeOf(const Email& email, bool htmlInUtf8, bool plainInUtf8);
    // The email with probe values where each message has its own.
    Email probeFor(const Email& email) const;
    // The places of the probe values in the probe's text; false when one is not there exactly once.
    bool findPlaces(const QByteArray& text, qsizetype relatedCount, QList<Found>& found) const;
    // The text cut at the places into the bytes between them; false when places overlap.
    bool cut(const QByteArray& text, QList<Found> found);

    bool fits(const Email& email, bool htmlUtf8, bool plainUtf8) const
    {
        return htmlUtf8 == htmlInUtf8 && plainUtf8 == plainInUtf8 && email.m_hasHtml == hasHtml &&
               (!email.m_hasHtml || !email.m_plain.isEmpty()) == plainPart && !email.m_cc.isEmpty() == hasCc &&
               email.m_allow8bit == allow8bit && email.m_textType == textType && email.m_fromName == fromName &&
               email.m_fromAddress == fromAddress && email.m_replyTo == replyTo && email.m_charset == charset &&
               sameHeaders(email.m_headers, headers) && sameFiles(email.m_related, related) &&
               sameFiles(email.m_attachments, attachments);
    }
};

} // namespace mail
