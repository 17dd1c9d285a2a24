#pragma once

#include <QSyntaxHighlighter>

namespace htmledit {

// Colours HTML markup in a code view: tags, attribute names, attribute values, comments and the
// merge fields ({FirstName}, {UNSUBSCRIBE "..."}).
class CodeHighlighter final : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    explicit CodeHighlighter(QTextDocument* document);

protected:
    void highlightBlock(const QString& text) override;
};

} // namespace htmledit
