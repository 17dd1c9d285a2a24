#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// Header values as GMime writes them: which go as they are, and the RFC 2047 form of the others.
namespace mail {

// Printable ASCII without ':', as a header field name must be.
bool isFieldName(const QString& name);
// Printable ASCII, single blanks between words, nothing that could read as an encoded word.
bool isPlainHeaderText(const QString& text);
// local@domain, each a dot-atom of plain characters, as GMime writes it without quotes.
bool isPlainAddress(QStringView address);
// The Subject value as GMime writes it, for one that needs encoded words or folding.
std::optional<QByteArray> encodedSubject(const QString& subject, const QByteArray& charset);

} // namespace mail
