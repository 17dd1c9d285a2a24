#include "mailsift/StatusCodeFinder.h"

#include <bitset>
#include <cstdint>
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

bool isDigitByte(char c)
{
    return c >= '0' && c <= '9';
}

// The blanks let a code at the very start of the text count as preceded by a blank.
constexpr char leadingBlanks[] = "       ";
constexpr qsizetype leadingBlankCount = sizeof leadingBlanks - 1;

// The phrases in lower case, each under its first byte; a bit for each pair of bytes that begins one.
struct PhraseTable
{
    std::vector<std::string> phrases;
    std::vector<std::uint8_t> byFirst[256];
    std::bitset<65536> pairs;

    PhraseTable()
    {
        for (const char* phrase : statusPhrases) {
            std::string text(phrase);
            for (char& c : text)
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
            const auto first = static_cast<unsigned char>(text[0]);
            byFirst[first].push_back(std::uint8_t(phrases.size()));
            pairs.set(std::size_t(first) << 8 | static_cast<unsigned char>(text[1]));
            phrases.push_back(std::move(text));
        }
    }

    static const PhraseTable& get()
    {
        static const PhraseTable table;
        return table;
    }

    // Whether a phrase begins at `at` of the folded text.
    bool startsAt(std::string_view folded, std::size_t at) const
    {
        if (at + 1 >= folded.size() || !pairs.test(std::size_t(static_cast<unsigned char>(folded[at])) << 8 |
                                                   static_cast<unsigned char>(folded[at + 1])))
            return false;
        for (const std::uint8_t id : byFirst[static_cast<unsigned char>(folded[at])])
            if (folded.compare(at, phrases[id].size(), phrases[id]) == 0)
                return true;
        return false;
    }
};

// The code pattern at `a`: an opening "#", "(" or blank, d.d.d of class 2, 4 or 5, a closing ")", CR or blank.
bool codeAt(std::string_view text, std::size_t a)
{
    if (text[a + 2] != '.' || text[a + 4] != '.')
        return false;
    const char open = text[a];
    const char kind = text[a + 1];
    const char close = text[a + 6];
    return (open == '#' || open == '(' || open == ' ') && (kind == '2' || kind == '4' || kind == '5') &&
           isDigitByte(text[a + 3]) && isDigitByte(text[a + 5]) && (close == ')' || close == '\r' || close == ' ');
}

// Text with characters past U+00FF: Qt's case-insensitive search, where more than ASCII letters fold.
QString findInWideText(const QString& text)
{
    const QString working = QLatin1String(leadingBlanks) + text;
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
    for (const char* phrase : statusPhrases)
        if (working.contains(QLatin1String(phrase), Qt::CaseInsensitive))
            return QStringLiteral("5.1.1");
    return QStringLiteral("4.1.1");
}

} // namespace

bool IsDigitChar(QStringView character)
{
    return !character.isEmpty() && isDigit(character.front());
}

QString FindStatusCode(const QString& text)
{
    // No character up to U+00FF other than an ASCII letter folds to an ASCII letter, so for such text an
    // ASCII fold finds exactly what Qt's case-insensitive search finds; the codes and the markers around
    // them are ASCII outside the letters, so the folded text shows them as they stand.
    std::string folded(leadingBlanks, leadingBlankCount);
    folded.resize(std::size_t(leadingBlankCount + text.size()));
    char* out = folded.data() + leadingBlankCount;
    for (const QChar character : text) {
        const char16_t c = character.unicode();
        if (c > 0xff)
            return findInWideText(text);
        *out++ = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    }

    // One pass: the first "subject:", the first code (after that subject once it is seen), and whether a
    // phrase stands anywhere, which only counts when no code does.
    const PhraseTable& table = PhraseTable::get();
    const std::string_view view(folded);
    constexpr std::string_view subject = "subject:";
    const std::size_t size = view.size();
    bool subjectSeen = false;
    std::size_t firstCode = std::string_view::npos; // before any subject
    bool phraseSeen = false;
    for (std::size_t at = 0; at < size; ++at) {
        if (!subjectSeen && view[at] == 's' && view.compare(at, subject.size(), subject) == 0)
            subjectSeen = true;
        if (at + 8 <= size && codeAt(view, at)) {
            if (subjectSeen)
                return QString::fromLatin1(view.data() + at + 1, 5);
            if (firstCode == std::string_view::npos)
                firstCode = at;
        }
        if (!phraseSeen)
            phraseSeen = table.startsAt(view, at);
    }
    if (!subjectSeen && firstCode != std::string_view::npos)
        return QString::fromLatin1(view.data() + firstCode + 1, 5);
    return phraseSeen ? QStringLiteral("5.1.1") : QStringLiteral("4.1.1");
}

} // namespace mailsift
