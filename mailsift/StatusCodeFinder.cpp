#include "mailsift/StatusCodeFinder.h"

#include <string>
#include <string_view>
#include <vector>

namespace mailsift {

namespace {

// Failure phrases, tried in this order when no code pattern stands after the subject.
constexpr const char* statusPhrases[] = {
    "unknown recipient",
    "invalid MAILBOX",
    "unknown User",
    "IS NOT ACCEPTING MAIL FROM THIS SENDER",
    "MAILBOX Not FOUND",
    "MAILBOX FULL",
    "unknown host",
    "undeliverable to",
    "hard bounce",
    "delivery to the following recipient's failed",
    " 500 ",
    " 501 ",
    " 502 ",
    " 503 ",
    " 504 ",
    " 550 ",
    " 551 ",
    " 552 ",
    " 553 ",
    " 554 ",
    " 5.0.0 ",
    " 5.0.1 ",
    " 5.0.2 ",
    " 5.0.3 ",
    " 5.0.4 ",
    " 5.1.1 ",
    " 5.5.0 ",
    " 5.5.1 ",
    " 5.5.2 ",
    " 5.5.3 ",
    " 5.5.4 ",
    "(5.0.0)",
    "(5.0.1)",
    "(5.0.2)",
    "(5.0.3)",
    "(5.0.4)",
    "(5.1.1)",
    "(5.5.0)",
    "(5.5.1)",
    "(5.5.2)",
    "(5.5.3)",
    "(5.5.4)",
    "The recipient name is not recognized",
};

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The phrases in lower case, made once.
const std::vector<std::string>& lowerPhrases()
{
    static const std::vector<std::string> phrases = [] {
        std::vector<std::string> lower;
        for (const char* phrase : statusPhrases) {
            std::string text(phrase);
            for (char& c : text)
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
            lower.push_back(std::move(text));
        }
        return lower;
    }();
    return phrases;
}

// Whether the text holds one of the phrases, letter case ignored. The phrases are ASCII, and no
// character up to U+00FF other than an ASCII letter folds to an ASCII letter, so for such text an
// ASCII fold finds exactly what Qt's case-insensitive search finds; other text takes that search.
bool holdsPhrase(const QString& text)
{
    std::string folded;
    folded.resize(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c > 0xff) {
            for (const char* phrase : statusPhrases)
                if (text.contains(QLatin1String(phrase), Qt::CaseInsensitive))
                    return true;
            return false;
        }
        folded[size_t(i)] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    }
    for (const std::string& phrase : lowerPhrases())
        if (std::string_view(folded).find(phrase) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

bool IsDigitChar(QStringView character)
{
    return !character.isEmpty() && isDigit(character.front());
}

QString FindStatusCode(const QString& text)
{
    // The blanks let a code at the very start of the text count as preceded by a blank.
    const QString working = QStringLiteral("       ") + text;
    const qsizetype start = qMax<qsizetype>(0, working.indexOf(QLatin1String("subject:"), 0, Qt::CaseInsensitive));
    // The closing character may be at most the second-to-last character of the text.
    for (qsizetype a = start; a + 8 <= working.size(); ++a) {
        if (working.at(a + 2) != QLatin1Char('.') || working.at(a + 4) != QLatin1Char('.'))
            continue;
        const QChar open = working.at(a);
        const QChar kind = working.at(a + 1);
        const QChar close = working.at(a + 6);
        if ((open == QLatin1Char('#') || open == QLatin1Char('(') || open == QLatin1Char(' ')) &&
            (kind == QLatin1Char('2') || kind == QLatin1Char('4') || kind == QLatin1Char('5')) &&
            isDigit(working.at(a + 3)) && isDigit(working.at(a + 5)) &&
            (close == QLatin1Char(')') || close == QLatin1Char('\r') || close == QLatin1Char(' ')))
            return working.mid(a + 1, 5);
    }
    return holdsPhrase(working) ? QStringLiteral("5.1.1") : QStringLiteral("4.1.1");
}

} // namespace mailsift
