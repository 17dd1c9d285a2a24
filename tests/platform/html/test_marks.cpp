// A run's page is read once and its marks filled once a message: the reading that judges a page is
// the one its callers take, and a message's marks, found in one pass, fill as the marked text reads.
#include "platform/html/Document.h"
#include "platform/html/MetaCharset.h"
#include "platform/html/ParseProbe.h"

#include <QUuid>

#include <cstdlib>
#include <gtest/gtest.h>
#include <iterator>

namespace {

// A page no reading of this process has seen: no verdict kept stands in for its own.
QString newPage()
{
    return QStringLiteral("<p>%1</p>").arg(QUuid::createUuid().toString());
}

// The Document takes the size its file was written in, as judgePage does: a page over the bound by
// its file is refused unread, one within it is judged and read once.
TEST(HtmlReading, aDocumentIsJudgedByItsFilesSize)
{
    const qint64 before = html::readingsInThisProcess();
    const html::Document over(newPage(), html::ParseProbe::maxBytes + 1);
    EXPECT_EQ(over.verdict().outcome, html::Verdict::Outcome::TooLarge);
    EXPECT_EQ(over.verdict().bytes, html::ParseProbe::maxBytes + 1);
    EXPECT_TRUE(over.elements().isEmpty());
    EXPECT_EQ(html::readingsInThisProcess(), before);
    const html::Document within(newPage(), html::ParseProbe::maxBytes);
    ASSERT_TRUE(within.verdict().read()) << within.refusalReason().toStdString();
    EXPECT_EQ(within.elements().size(), 1);
    EXPECT_EQ(html::readingsInThisProcess(), before + 1);
}

// Each picture mark by its address, as a message filled them before the marks were found at once.
QString withPictures(const QString& html, const QStringList& addresses)
{
    QString out;
    const QStringView text(html);
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(QChar(0xFDD0)); at >= 0; at = text.indexOf(QChar(0xFDD0), at + 1)) {
        const qsizetype end = text.indexOf(QChar(0xFDD1), at + 1);
        if (end < 0)
            break;
        bool number = false;
        const qsizetype picture = text.sliced(at + 1, end - at - 1).toLongLong(&number);
        if (!number || picture < 0 || picture >= addresses.size() ||
            html::pictureMark(picture) != text.sliced(at, end + 1 - at))
            continue;
        out += text.sliced(from, at - from);
        out += addresses[picture];
        from = end + 1;
    }
    out += text.sliced(from);
    return out;
}

// Generated marked texts of every mark character, whole marks, broken ones and long runs without
// any: the marks filled in one pass and the charset put at their places read as the text with its
// pictures filled and its charset marks named; unmarked, only the pictures are filled.
TEST(HtmlMarks, aMessagesMarksAreFilledInOnePass)
{
    const char* pieces[] = {"\uFDD0",
                            "\uFDD1",
                            "\uFDD2",
                            "\uFDD3",
                            "0",
                            "1",
                            "3",
                            "4",
                            "9",
                            "x",
                            "\uFDD00\uFDD1",
                            "\uFDD01\uFDD1",
                            "\uFDD02\uFDD1",
                            "\uFDD000\uFDD1",
                            "\uFDD0+1\uFDD1",
                            "\uFDD099999999999999999999\uFDD1",
                            "charset=\uFDD2>",
                            "\uFDD30",
                            "\uFDD33",
                            "<p>forty characters of text, no mark at all</p>"};
    const QStringList addresses = {QStringLiteral("cid:part1.a@postvane"), QStringLiteral("cid:part2.b@postvane")};
    std::srand(78);
    for (int seed = 0; seed < 3000; ++seed) {
        QString text;
        for (int k = 1 + std::rand() % 12; k > 0; --k)
            text += QString::fromUtf8(pieces[std::rand() % std::size(pieces)]);
        SCOPED_TRACE(text.toStdString());
        const QStringList pictures = addresses.first(seed % 3);
        const html::FilledPage page = html::withMarksFilled(text, pictures);
        for (const QStringView charset : {u"UTF-8", u"iso-8859-1", u""})
            ASSERT_EQ(html::withCharsetAt(page.text, page.charsetPlaces, charset).toStdString(),
                      html::withMarkedCharset(withPictures(text, pictures), charset).toStdString());
        const html::FilledPage unmarked = html::withMarksFilled(text, pictures, false);
        ASSERT_EQ(unmarked.text.toStdString(), withPictures(text, pictures).toStdString());
        ASSERT_TRUE(unmarked.charsetPlaces.isEmpty());
    }
}

} // namespace
