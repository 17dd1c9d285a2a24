// Every reading of a page in the program's own process, once the probe passed the page, costs
// processor time linear in the page and memory a small multiple of it, whatever the page holds, and
// never more than the probe's memory bound: each reader on each shape of page. Time is measured where
// the readers are built as they run, without the sanitizers (scripts/test makes such a build of this
// test alone), on two pages of which one is eight times the other, both past the processor's caches;
// under the sanitizers, which slow a reading many times over and unevenly, only the memory of the
// smaller page is.
#include "platform/html/Document.h"
#include "platform/html/MetaCharset.h"
#include "platform/html/PictureReferences.h"
#include "platform/html/StartTags.h"
#include "postvane/editor/ContentFile.h"
#include "postvane/editor/TextFromHtml.h"

#include <QFile>

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#define PV_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PV_HEAP_HOOKS 1
#endif
#endif
#ifdef PV_HEAP_HOOKS
// The sanitizer's allocator interface; GCC ships no header for it.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t), void (*)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void*);
}
#else
#include <malloc.h>
#endif

namespace {

// The most memory a reading holds at once beyond what was held before it. Under the address
// sanitizer its allocator counts every block; elsewhere the peak of the resident set stands in.
class HeapPeak
{
public:
    HeapPeak()
    {
#ifdef PV_HEAP_HOOKS
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&allocated, &freed) != 0;
        (void)installed;
        s_inUse = 0;
        s_peak = 0;
        s_counting = true;
#else
        // Memory freed before stays resident in the allocator's pools, where a reading would take it
        // again without the resident set growing: it goes back to the system first.
        malloc_trim(0);
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            clear.write("5"); // the peak starts again from what is resident now
        clear.close();
        m_before = residentKilobytes("VmHWM:");
#endif
    }
    ~HeapPeak()
    {
        stop();
    }
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    qint64 bytes()
    {
        stop();
        return m_peak;
    }

private:
    void stop()
    {
#ifdef PV_HEAP_HOOKS
        if (s_counting.exchange(false))
            m_peak = s_peak;
#else
        if (m_peak < 0)
            m_peak = (residentKilobytes("VmHWM:") - m_before) * 1024;
#endif
    }

#ifdef PV_HEAP_HOOKS
    static void allocated(const volatile void*, size_t size)
    {
        if (!s_counting.load(std::memory_order_relaxed))
            return;
        const qint64 now = s_inUse += qint64(size);
        for (qint64 peak = s_peak; now > peak && !s_peak.compare_exchange_weak(peak, now);) {
        }
    }
    static void freed(const volatile void* block)
    {
        if (block && s_counting.load(std::memory_order_relaxed))
            s_inUse -= qint64(__sanitizer_get_allocated_size(block));
    }
    static inline std::atomic<qint64> s_inUse{0};
    static inline std::atomic<qint64> s_peak{0};
    static inline std::atomic<bool> s_counting{false};
    qint64 m_peak = 0;
#else
    static qint64 residentKilobytes(const char* field)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(field))
                return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
        return 0;
    }
    qint64 m_before = 0;
    qint64 m_peak = -1;
#endif
};

// The processor time this thread has spent in its own code: the kernel's share, mostly faulting
// fresh memory in, grows with how busy the machine is.
double threadSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
}

// A page of about `size` characters: `unit(i)` written again and again between a head and a tail.
struct Shape
{
    const char* name;
    QString head;
    std::function<QString(qsizetype)> unit;
    QString tail;

    QString page(qsizetype size) const
    {
        QString out = head;
        out.reserve(size + tail.size() + 64);
        for (qsizetype i = 0; out.size() < size; ++i)
            out += unit(i);
        return out + tail;
    }
};

QString same(const char* text)
{
    return QString::fromUtf8(text);
}

const Shape shapes[] = {
    {"many attributes in a conditional comment's tag",
     "<p>x</p><!--[if mso]><img",
     [](qsizetype i) { return QStringLiteral(" a%1").arg(i); },
     " src=\"images/a.png\"><![endif]-->"},
    {"many attributes in the page's tags",
     "<p>x</p>",
     [](qsizetype i) {
         QString tag = QStringLiteral("<img");
         for (int k = 0; k < 100; ++k)
             tag += QStringLiteral(" a%1").arg(k);
         return tag + QStringLiteral(" src=\"images/%1.png\">").arg(i);
     },
     ""},
    {"valueless attributes written twice",
     "<table><tr>",
     [](qsizetype) { return same("<td nowrap nowrap background=\"images/b.png\"><img alt alt src=\"images/a.png\">"); },
     "</tr></table>"},
    {"a long value of NULs in a conditional comment",
     "<p>x</p><!--[if mso]><img src=\"",
     [](qsizetype) { return QString(64, QChar(0)); },
     "\"><![endif]-->"},
    {"a long value of NULs", "<p>x</p><img src=\"", [](qsizetype) { return QString(64, QChar(0)); }, "\">"},
    {"a long value of references in a conditional comment",
     "<p>x</p><!--[if mso]><td background=\"",
     [](qsizetype) { return same("&amp;&#65;&#x42&copy &NotEqualTilde;&nosuch;"); },
     "\"><![endif]-->"},
    {"a long value of references",
     "<p>x</p><img src=\"",
     [](qsizetype) { return same("&amp;&#65;&#x42&copy &NotEqualTilde;&nosuch;"); },
     "\">"},
    {"many declarations",
     "<html><head>",
     [](qsizetype i) {
         return i % 2 ? same("<meta charset=\"utf-8\">")
                      : same("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
     },
     "</head><body><p>\xe2\x80\x9cx\xe2\x80\x9d</p></body></html>"},
    {"many comments", "<p>x</p>", [](qsizetype) { return same("<!-- a note -->"); }, ""},
    {"many conditional comments",
     "<p>x</p>",
     [](qsizetype) { return same("<!--[if mso]><v:fill src=\"images/a.png\"/><![endif]-->"); },
     ""},
    {"a long run of start tags", "<p>x</p>", [](qsizetype) { return same("<img src=\"images/a.png\">"); }, ""},
    {"a long run of line breaks", "<p>x</p>", [](qsizetype) { return same("x<br>"); }, ""},
    {"a long run of paragraphs", "<p>x</p>", [](qsizetype) { return same("<p>x<b>y</b></p>"); }, ""},
    {"a long run of start tags in a conditional comment",
     "<p>x</p><!--[if mso]>",
     [](qsizetype) { return same("<td background=images/b.png><br>"); },
     "<![endif]-->"},
    {"style attributes with an open CSS comment",
     "<p>x</p>",
     [](qsizetype) { return same("<p style=\"/* url(a.png)\">x</p>"); },
     ""},
    {"names beginning with \"<\" in a second body tag",
     "<html><body><p>x</p><body",
     [](qsizetype i) { return QStringLiteral(" <a%1").arg(i) + QString(2000, u' '); },
     " background=\"images/b.png\"></body></html>"},
    {"tags dense with attributes", "<p>x</p>", [](qsizetype) { return same("<a b>"); }, ""},
};

// What a reading may hold at once, in bytes for each byte of the page. A start tag of a few bytes
// costs the elements read from it some tens of bytes. A page of short elements costs the library's
// tree some eighty bytes a byte besides, which a Document holds while it reads. Qt's document reader,
// with which the editor takes the text of a page, holds some hundreds of bytes for each element.
constexpr qint64 ourMemoryPerByte = 96;
constexpr qint64 treeMemoryPerByte = 160;
constexpr qint64 qtMemoryPerByte = 320;

// Where time is measured, and where only memory is.
#ifdef PV_HEAP_HOOKS
constexpr bool timed = false;
#else
constexpr bool timed = true;
#endif

// The sizes of the pages a reader reads: the large one eight times the small one, where a linear
// reading takes eight times as long and one that grows with the square of the page sixty-four. A
// reading's time for each character grows as what it holds outgrows the processor's caches (the set
// of a tag's names at half a megabyte is in them, at 2 MB it is not), so both pages are past them:
// 1.875 M and 15 M characters (the probe takes 16 MB at most) for the readings of the start tags in
// comments. The readings of the text alone hold little: 1 M and 8 M, which the probe passes for every
// shape. Readings that hold the library's tree or Qt's document are past the caches at a quarter of a
// megabyte already and would hold gigabytes at 8 M: they, and the readings of the elements of a page
// without comments, read a quarter of a megabyte and 2 M. Without the time, the small page alone.
constexpr qsizetype megaCharacters = qsizetype(1) << 20;
constexpr qsizetype growth = 8;
struct Sizes
{
    qsizetype small;
    qsizetype large;
};
constexpr Sizes sizesFrom(qsizetype small)
{
    return {small, timed ? growth * small : small};
}
constexpr Sizes commentSizes = sizesFrom(15 * megaCharacters / 8);
constexpr Sizes textSizes = sizesFrom(megaCharacters);
constexpr Sizes treeSizes = sizesFrom(megaCharacters / 4);

struct Reader
{
    enum class Reads
    {
        Text, // the page alone
        Comments, // the page and the document's comments
        Tree, // the library's tree or Qt's document, or the document's elements
    };
    const char* name;
    std::function<void(const QString&, const html::Document&)> read;
    Reads reads;
    qint64 memoryPerByte = ourMemoryPerByte;

    Sizes sizes(bool comments) const
    {
        if (reads == Reads::Text)
            return textSizes;
        return reads == Reads::Comments && comments ? commentSizes : treeSizes;
    }
    bool needsDocument() const { return reads != Reads::Text; }
};
using Reads = Reader::Reads;

const Reader readers[] = {
    {"Document",
     [](const QString& page, const html::Document&) { (void)html::Document(page).elements().size(); },
     Reads::Tree,
     treeMemoryPerByte},
    {"StartTags", // over the page and in every comment, as the conditional comments are read
     [](const QString& page, const html::Document& read) {
         (void)html::startTags(page, {0, page.size()});
         for (const html::Comment& comment : read.comments())
             (void)html::startTags(page, comment.content);
     },
     Reads::Comments},
    {"the charset declarations",
     [](const QString& page, const html::Document&) { (void)html::withMetaCharset(page, "ISO-8859-1"); },
     Reads::Text},
    {"the picture places",
     [](const QString&, const html::Document& read) { (void)html::pictureReferences(read); },
     Reads::Comments},
    {"the editor's page properties",
     [](const QString& page, const html::Document&) { (void)editor::ReadPageProperties(page); },
     Reads::Tree,
     treeMemoryPerByte},
    {"the editor's text of the page",
     [](const QString& page, const html::Document&) { (void)editor::TextFromHtml(page); },
     Reads::Tree,
     qtMemoryPerByte},
};

// The processor time of one reading.
double secondsOf(const Reader& reader, const QString& page, const html::Document& read)
{
    const double start = threadSeconds();
    reader.read(page, read);
    return threadSeconds() - start;
}

// What one reading holds at once.
qint64 bytesOf(const Reader& reader, const QString& page, const html::Document& read)
{
    HeapPeak heap;
    reader.read(page, read);
    return heap.bytes();
}

// Eight times the page may take eight times as long: two and a half times that leaves room for a busy
// machine, and a reading that grows with the square of the page takes sixty-four. Times too short to
// tell are let go. A busy machine slows one reading more than another: the least of a few readings of
// each page, taken in turns, is the reading's own.
constexpr double timeGrowth = 20;
constexpr double timeNoise = 0.05;
constexpr int timedRounds = 3;
// What the program's reading of a page may hold at once: the bound the probe holds the library to.
constexpr qint64 readingBound = qint64(html::ParseProbe::memoryLimitMegabytes) << 20;

// A page of a shape at one size, with the Document the readers of comments and elements take.
struct Read
{
    QString page;
    qint64 bytes;
    std::optional<html::Document> document;

    Read(const Shape& shape, qsizetype size)
        : page(shape.page(size))
        , bytes(page.toUtf8().size())
    {}
};

// One test a shape of page, so that each stays well inside its own bound on a busy machine.
class HtmlReadingBudget : public testing::TestWithParam<size_t>
{
};

TEST_P(HtmlReadingBudget, everyReaderIsLinearInThePage)
{
    const Shape& shape = shapes[GetParam()];
    SCOPED_TRACE(shape.name);
    const bool comments = (shape.head + shape.unit(0) + shape.tail).contains(QStringLiteral("<!--"));
    std::map<qsizetype, std::unique_ptr<Read>> pages;
    const html::Document none{QString()}; // for a reader of the text alone
    for (const Reader& reader : readers) {
        const Sizes sizes = reader.sizes(comments);
        for (const qsizetype size : {sizes.small, sizes.large}) {
            auto& read = pages[size];
            if (!read) {
                read = std::make_unique<Read>(shape, size);
                // The probe passed it: every reader reads it whole.
                const html::Verdict verdict = html::ParseProbe::judge(read->page.toUtf8());
                ASSERT_TRUE(verdict.read()) << verdict.reason().toStdString();
            }
            if (reader.needsDocument() && !read->document) {
                read->document.emplace(read->page);
                ASSERT_FALSE(read->document->refused()) << read->document->refusalReason().toStdString();
            }
        }
    }
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        const Read& small = *pages[reader.sizes(comments).small];
        const Read& large = *pages[reader.sizes(comments).large];
        const auto document = [&](const Read& read) -> const html::Document& {
            return read.document ? *read.document : none;
        };
        // The first reading, of the large page, is not timed: memory is measured on it, and it leaves the
        // allocator's pools as large as the readings need, so that no timed reading pays for growing them.
        const qint64 held = bytesOf(reader, large.page, document(large));
        EXPECT_LE(held, std::min(reader.memoryPerByte * large.bytes, readingBound))
            << "the " << large.bytes << " bytes of the page held " << held << " bytes at once";
        std::fprintf(stderr,
                     "%-52s %-30s %8.1f MB (%5.1f a byte)",
                     shape.name,
                     reader.name,
                     double(held) / (1 << 20),
                     double(held) / double(large.bytes));
        if (!timed) {
            std::fprintf(stderr, "\n");
            continue;
        }
        double one = std::numeric_limits<double>::infinity();
        double eight = one;
        for (int round = 0; round < timedRounds; ++round) {
            one = std::min(one, secondsOf(reader, small.page, document(small)));
            eight = std::min(eight, secondsOf(reader, large.page, document(large)));
            if (eight <= timeGrowth * one + timeNoise)
                break;
        }
        std::fprintf(stderr, " %7.3f s %7.3f s (x%5.1f)\n", one, eight, eight / std::max(one, 1e-6));
        EXPECT_LE(eight, timeGrowth * one + timeNoise)
            << "the small page took " << one << " s, the large one " << eight << " s";
    }
}

// A page that the probe reads within its bound, but whose reading here, the library's tree and the
// elements read from it, would hold more, is refused for memory before it holds more than the bound,
// and judged so too.
TEST_F(HtmlReadingBudget, aReadingPastTheProbesBoundIsRefused)
{
    const QString page = QStringLiteral("<p>x</p>") + QStringLiteral("<a b>").repeated(1800000);
    HeapPeak heap;
    const html::Document document(page);
    const qint64 held = heap.bytes();
    EXPECT_EQ(document.verdict().outcome, html::Verdict::Outcome::OutOfMemory);
    EXPECT_EQ(document.refusalReason().toStdString(),
              "needs more than 1024 MB of memory for the HTML library to read it");
    EXPECT_TRUE(document.elements().isEmpty());
    EXPECT_LE(held, readingBound);
    EXPECT_EQ(html::judgePage(page).outcome, html::Verdict::Outcome::OutOfMemory);
}

INSTANTIATE_TEST_SUITE_P(Shapes, HtmlReadingBudget, testing::Range(size_t(0), std::size(shapes)));

} // namespace
