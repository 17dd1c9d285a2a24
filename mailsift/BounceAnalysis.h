#pragma once

#include "mailsift/BounceComponent.h"

#include <QFile>
#include <QString>

#include <functional>
#include <memory>

namespace mailsift {

struct BounceFinding
{
    QString address; // empty when none was found
    QString statusCode; // d.d.d; empty only when the analysis failed before the component answered
    bool notBounce = false; // a notice of mail that arrived (a report in which no recipient failed)
};

// The component's type for a delivery report in which no recipient failed, or a read notice.
inline constexpr int deliveryNoticeType = 14;

// Finds the bounced address and its status code of one message: the bounce component's verdict
// on temp.eml in the data folder, else the reader's own header and text rules.
class BounceAnalyzer
{
public:
    using Trace = std::function<void(const QString& text, bool force)>;

    BounceAnalyzer(QString dataPath, BounceExaminer* examiner, QString providerDomain, Trace trace);
    ~BounceAnalyzer();
    BounceAnalyzer(const BounceAnalyzer&) = delete;
    BounceAnalyzer& operator=(const BounceAnalyzer&) = delete;

    BounceFinding analyze(const QString& text) const;

    QString emlPath() const { return m_dataPath + QStringLiteral("/temp.eml"); }

private:
    // Writes temp.eml and asks the component; false (traced) when either fails.
    bool examine(const QString& text, BounceExaminer::Verdict* verdict) const;
    // The reader's own rules for a message the component names no address in.
    void ownRules(const QString& text, QString* address, QString* statusCode) const;
    // The provider's notices (rejections, away and unavailable replies); false when none applies.
    bool providerRules(const QString& text, QString* address, QString* statusCode) const;
    // ExtractHeaderValue, tracing an end marker that overlaps the marker.
    QString header(const QString& source, const char* marker, const char* end) const;
    // temp.eml holds exactly the text (and a CR LF) when this returns true.
    bool writeEml(const QByteArray& bytes) const;
    // Traces why the last write of temp.eml failed and closes it; always false.
    bool emlFailed() const;

    QString m_dataPath;
    BounceExaminer* m_examiner;
    QString m_providerDomain;
    Trace m_trace;
    // temp.eml stays open for the run: each message overwrites it in place.
    mutable std::unique_ptr<QFile> m_eml;
    mutable qint64 m_emlSize = 0; // the bytes temp.eml holds
};

// The text between the first `marker` and the next `endMarker` (any letter case), blanks trimmed;
// empty when either is missing.
QString
ExtractHeaderValue(const QString& text, const QString& marker, const QString& endMarker, bool* failed = nullptr);
// The address on the line after a provider's phrase, with the provider's domain appended.
QString ExtractProviderAddress(const QString& text, const QString& phrase, const QString& providerDomain);
// The part of an address inside angle brackets.
QString StripAngle(const QString& text);

} // namespace mailsift
