/*
 * Builds outgoing messages without running GMime on each one. A probe copy of the email gets
 * marker values in place of the date, subject, recipients, Message-ID, content IDs and bodies.
 * GMime writes the probe once, the markers are located in its text, and that text is cut into the
 * fixed bytes between them. Email::layout makes or reuses such a layout in the order shapeOf,
 * probeFor, findPlaces, cut, keeping recent shapes under a mutex. fromLayout then joins the fixed
 * bytes with each message's own values, and returns nullopt when a step has failed or a value
 * cannot stand in a marker's place.
 */
#include "platform/mail/EmailLayout.h"

#include "platform/mail/BodyEncoding.h"
#include "platform/mail/HeaderEncoding.h"
#include "platform/mail/MessageIdDate.h"

#include <algorithm>
#include <mutex>

namespace mail {

namespace {

// The values a layout probe carries where a message has its own, found again in GMime's text.
const QByteArray probeSubject = QByteArrayLiteral("PVLAYOUTSUBJECT");
const QByteArray probeTo = QByteArrayLiteral("pvlayout.to@pvlayout.invalid");
const QByteArray probeCc = QByteArrayLiteral("pvlayout.cc@pvlayout.invalid");
const QByteArray probeHtml = QByteArrayLiteral("PVLAYOUTHTMLBODY");
const QByteArray probePlain = QByteArrayLiteral("PVLAYOUTPLAINBODY");
QByteArray probeContentId(qsizetype index)
{
    return "pvlayout.cid" + QByteArray::number(index) + "@pvlayout.invalid";
}

} // namespace

std::shared_ptr<Email::Layout> Email::Layout::shapeOf(const Email& email, bool htmlInUtf8, bool plainInUtf8)
{
    auto made = std::make_shared<Layout>();
    made->htmlInUtf8 = htmlInUtf8;
    made->plainInUtf8 = plainInUtf8;
    made->fromName = email.m_fromName;
    made->fromAddress = email.m_fromAddress;
    made->replyTo = email.m_replyTo;
    made->charset = email.m_charset;
    made->headers = email.m_headers;
    made->allow8bit = email.m_allow8bit;
    made->textType = email.m_textType;
    made->hasHtml = email.m_hasHtml;
    // A plain part is written when there is no HTML, or when plain text comes along with the HTML;
    // fits applies the same rule when matching an email to this layout.
    made->plainPart = !email.m_hasHtml || !email.m_plain.isEmpty();
    made->hasCc = !email.m_cc.isEmpty();
    made->related = email.m_related;
    // The layout holds no content IDs because each message brings its own, and sameFile compares
    // only file name, MIME type and data.
    for (FilePart& file : made->related)
        file.contentId.clear();
    made->attachments = email.m_attachments;
    return made;
}

Email Email::Layout::probeFor(const Email& email) const
{
    Email probe = email;
    probe.m_subject = QString::fromLatin1(probeSubject);
    // To gets a single unnamed marker address, the only form of To that fromLayout accepts.
    probe.m_to = {{QString(), QString::fromLatin1(probeTo)}};
    probe.m_cc.clear();
    // A Cc marker is set only when the email has a Cc, so the probe keeps the email's shape.
    if (hasCc)
        probe.m_cc = {{QString(), QString::fromLatin1(probeCc)}};
    for (qsizetype i = 0; i < probe.m_related.size(); ++i)
        probe.m_related[i].contentId = QString::fromLatin1(probeContentId(i));
    if (email.m_hasHtml) {
        probe.m_html = QString::fromLatin1(probeHtml);
        probe.m_charsetPlaces.reset(); // the places are the page's
    }
    // An empty plain text leaves the plain part out, matching plainPart.
    probe.m_plain = plainPart ? QString::fromLatin1(probePlain) : QString();
    probe.m_htmlInUtf8 = htmlInUtf8;
    probe.m_plainInUtf8 = plainInUtf8;
    return probe;
}

bool Email::Layout::findPlaces(const QByteArray& text, qsizetype relatedCount, QList<Found>& found) const
{
    bool usable = true;
    // Records a marker that stands exactly once in the text. A missing or repeated marker makes
    // the layout unusable, and from then on later searches are skipped and return -1.
    const auto once = [&](const QByteArray& value, Place place) {
        const qsizetype at = usable ? text.indexOf(value) : -1;
        if (at < 0 || text.indexOf(value, at + 1) >= 0) {
            usable = false;
            return qsizetype(-1);
        }
        found.append({at, value.size(), place});
        return at;
    };
    const auto body = [&](const QByteArray& value, Slot encoding, Slot slot) {
        static const QByteArray sevenBit = QByteArrayLiteral("Content-Transfer-Encoding: 7bit\r\n\r\n");
        const qsizetype at = once(value, {slot});
        // A body must directly follow a part header ending in 7bit encoding. The encoding word
        // then starts 8 bytes before the body ("7bit" plus CR LF CR LF) and is 4 bytes long, and
        // it becomes a place of its own so fromLayout can write 8bit there. A failed once gives
        // -1, which fails the first check.
        if (at < sevenBit.size() || text.mid(at - sevenBit.size(), sevenBit.size()) != sevenBit) {
            usable = false;
            return;
        }
        found.append({at - 8, 4, {encoding}});
    };
    const qsizetype headerEnd = text.indexOf("\r\n\r\n");
    // Date is either the first header or starts a line. Its place covers the value after the six
    // bytes of "Date: " up to the line end, which must lie within the header block.
    const qsizetype date = text.startsWith("Date: ") ? 0 : text.indexOf("\r\nDate: ") + 2;
    const qsizetype dateEnd = date >= 0 ? text.indexOf("\r\n", date) : -1;
    if (date < 0 || dateEnd < 0 || dateEnd > headerEnd)
        usable = false;
    else
        found.append({date + 6, dateEnd - date - 6, {Slot::Date}});
    once(probeSubject, {Slot::Subject});
    // To and Cc are matched as whole lines, so a marker address found elsewhere is not taken for
    // them.
    once("To: " + probeTo + "\r\n", {Slot::To});
    if (hasCc)
        once("Cc: " + probeCc + "\r\n", {Slot::Cc});
    once(QByteArray("<") + probeMessageId + ">", {Slot::MessageId});
    for (qsizetype i = 0; i < relatedCount; ++i)
        once("<" + probeContentId(i) + ">", {Slot::ContentId, i});
    if (hasHtml)
        body(probeHtml, Slot::HtmlEncoding, Slot::HtmlBody);
    if (plainPart)
        body(probePlain, Slot::PlainEncoding, Slot::PlainBody);
    return usable;
}

bool Email::Layout::cut(const QByteArray& text, QList<Found> found)
{
    // Places are taken in text order, and each texts entry is the bytes from the end of the
    // previous place up to this one. A place starting before the previous one ended is an overlap
    // and fails the cut.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
    qsizetype from = 0;
    for (const Found& piece : found) {
        if (piece.at < from)
            return false;
        texts.append(text.mid(from, piece.at - from));
        fixedSize += piece.at - from;
        places.append(piece.place);
        from = piece.at + piece.size;
    }
    // A body that ends the message gets a line end from GMime only when it has none, as the last
    // line end of every message is made sure of anyway.
    const Slot last = places.isEmpty() ? Slot::Date : places.last().slot;
    const bool bodyLast = last == Slot::HtmlBody || last == Slot::PlainBody;
    // For example, the probe's plain marker has no line end, so GMime adds CR LF after it. That
    // pair is dropped here, and fromLayout adds it back only if the message's own body does not
    // already end with one.
    texts.append(bodyLast && text.mid(from) == "\r\n" ? QByteArray() : text.mid(from));
    fixedSize += texts.last().size();
    return true;
}

std::shared_ptr<const Email::Layout> Email::layout(bool htmlInUtf8, bool plainInUtf8) const
{
    // The lock is held only while scanning and while storing. Building runs unlocked, so two
    // threads may build the same shape, and both results are kept.
    static std::mutex mutex;
    static QList<std::shared_ptr<const Layout>> known; // the last shapes, newest last
    {
        std::lock_guard lock(mutex);
        for (const std::shared_ptr<const Layout>& entry : known)
            if (entry->fits(*this, htmlInUtf8, plainInUtf8))
                return entry;
    }

    const std::shared_ptr<Layout> made = Layout::shapeOf(*this, htmlInUtf8, plainInUtf8);
    const Email probe = made->probeFor(*this);
    const std::optional<QByteArray> text = probe.buildWithGMime(nullptr, true);
    QList<Layout::Found> found;
    // An unusable layout is still cached, so later emails of that shape get it back at once and
    // fromLayout gives up without probing again.
    made->usable = text && made->findPlaces(*text, probe.m_related.size(), found) && made->cut(*text, std::move(found));

    std::lock_guard lock(mutex);
    // At most four layouts are kept, and the oldest is dropped first.
    if (known.size() >= 4)
        known.removeFirst();
    known.append(made);
    return made;
}

std::optional<QByteArray> Email::fromLayout() const
{
    // Only one unnamed To and at most one unnamed Cc, each with a plain address, fit the probe's
    // shape; anything else returns nullopt.
    if (m_to.size() != 1 || !m_to[0].name.isEmpty() || !isPlainAddress(m_to[0].address) || m_cc.size() > 1 ||
        (!m_cc.isEmpty() && (!m_cc[0].name.isEmpty() || !isPlainAddress(m_cc[0].address))))
        return std::nullopt;
    // The To and Cc places hold the whole line (a probe address could occur elsewhere).
    const QByteArray to = "To: " + m_to[0].address.toLatin1() + "\r\n";
    const QByteArray cc = m_cc.isEmpty() ? QByteArray() : "Cc: " + m_cc[0].address.toLatin1() + "\r\n";
    // Content IDs must be plain addresses, since they are written between angle brackets just as
    // the markers were.
    for (const FilePart& file : m_related)
        if (!isPlainAddress(file.contentId))
            return std::nullopt;
    const QByteArray charset = m_charset.toLatin1();
    std::optional<QByteArray> subject;
    // A plain subject goes as it is; any other is encoded by GMime in the form it would have in
    // the full message.
    if (isPlainHeaderText(m_subject))
        subject = m_subject.toLatin1();
    else if (!(subject = encodedSubject(m_subject, charset)))
        return std::nullopt;
    // A body goes in the charset, or in UTF-8 when the charset cannot hold it, as GMimeWriter::textPart
    // chooses; the HTML's declarations name the one it goes in.
    const auto body = [&](const auto& declaring, bool* inUtf8, bool* eightBit) -> std::optional<QByteArray> {
        const QString text = declaring(m_charset);
        *inUtf8 = false;
        if (std::optional<QByteArray> bytes = plainBodyBytes(text, charset, m_allow8bit, eightBit))
            return bytes;
        if (isUtf8Name(charset) || encodeText(text, charset))
            return std::nullopt; // held by the charset, but not sent as it is
        *inUtf8 = true;
        // Only text the charset cannot hold moves to UTF-8, and its declarations are rebuilt to
        // name UTF-8.
        return plainBodyBytes(declaring(QStringLiteral("UTF-8")), "utf-8", m_allow8bit, eightBit);
    };
    bool html8 = false;
    bool plain8 = false;
    bool htmlInUtf8 = false;
    bool plainInUtf8 = false;
    std::optional<QByteArray> html;
    std::optional<QByteArray> plain;
    if (m_hasHtml && !(html = body([this](const QString& name) { return htmlDeclaring(name); }, &htmlInUtf8, &html8)))
        return std::nullopt;
    if ((!m_hasHtml || !m_plain.isEmpty()) &&
        !(plain = body([this](const QString&) { return m_plain; }, &plainInUtf8, &plain8)))
        return std::nullopt;
    // The UTF-8 choices are part of the shape, so they select which layout is used.
    const std::shared_ptr<const Layout> shape = layout(htmlInUtf8, plainInUtf8);
    if (!shape->usable)
        return std::nullopt;
    const Layout& layout = *shape;
    const QByteArray messageId = newMessageId(idDomain(m_fromAddress));
    // The new Message-ID must be plain like the probe's, so it needs no quoting between angle
    // brackets.
    if (!isPlainAddress(QString::fromLatin1(messageId)))
        return std::nullopt;
    const QByteArray date = currentDateText();

    QByteArray out;
    // Reserves room for the fixed bytes and the bodies, plus 512 bytes for the date, subject,
    // addresses and IDs.
    out.reserve(layout.fixedSize + (html ? html->size() : 0) + (plain ? plain->size() : 0) + 512);
    // Each place follows its fixed text; the final fixed text is appended after the loop.
    for (qsizetype i = 0; i < layout.places.size(); ++i) {
        out += layout.texts[i];
        const Layout::Place& place = layout.places[i];
        switch (place.slot) {
        case Layout::Slot::Date:
            out += date;
            break;
        case Layout::Slot::Subject:
            out += *subject;
            break;
        case Layout::Slot::To:
            out += to;
            break;
        case Layout::Slot::Cc:
            out += cc;
            break;
        case Layout::Slot::MessageId:
            out += '<' + messageId + '>';
            break;
        case Layout::Slot::ContentId:
            out += '<' + m_related[place.index].contentId.toLatin1() + '>';
            break;
        case Layout::Slot::HtmlEncoding:
            out += html8 ? "8bit" : "7bit";
            break;
        case Layout::Slot::HtmlBody:
            out += *html;
            break;
        case Layout::Slot::PlainEncoding:
            out += plain8 ? "8bit" : "7bit";
            break;
        case Layout::Slot::PlainBody:
            out += *plain;
            break;
        }
    }
    out += layout.texts.last();
    // Makes sure the message ends in CR LF, which cut relies on when it drops a trailing line end
    // after a body.
    if (!out.endsWith("\r\n"))
        out += "\r\n";
    return out;
}

} // namespace mail
