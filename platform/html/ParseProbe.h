#pragma once

#include <QByteArray>
#include <QString>

// The HTML library ends the process on markup it does not foresee and spends time growing with the
// square of a page's depth, so a page is first read by the library in a process of its own (the
// program htmlprobe, beside the running one), bounded in time and memory. Only a page that process
// read to its end, into a tree no deeper than the bound, is parsed by the program itself.
namespace html {

// What that process said of a page.
struct Verdict
{
    enum class Outcome
    {
        Read, // read to its end; `depth` is its tree's
        TooLarge, // over maxBytes: not given to the library at all
        TooDeep, // read, into a tree deeper than maxDepth
        Ended, // the library ended the process: `signal`
        TimedOut, // still reading when it had used its whole processor bound
        OutOfMemory, // the library needed more than the memory bound
        NoProbe, // the program that reads it is missing: `detail` names it
        ProbeFailed, // that program could not be run, or said nothing readable: `detail`
        NoAnswer, // that program stopped working before it answered (stopped, asleep, hung)
    };

    Outcome outcome = Outcome::Read;
    qsizetype depth = 0;
    int signal = 0;
    int seconds = 0; // the time bound it had
    qsizetype bytes = 0; // the page's size as measured against ParseProbe::maxBytes
    QString detail;

    bool read() const { return outcome == Outcome::Read; }
    // Why the page is not read, worded to follow "The message ": "nests its elements deeper than
    // 4096 levels".
    QString reason() const;
};

class ParseProbe
{
public:
    // Real pages, e-mail layouts of nested tables included, stay below a hundred levels and a
    // megabyte; e-mail programs clip a message long before that.
    static constexpr qsizetype maxDepth = 4096;
    static constexpr qsizetype maxBytes = qsizetype(16) << 20;
    // A few seconds, and one more for each megabyte: the library reads a megabyte of real markup
    // in well under a second, and a page it takes longer on is one it cannot read.
    static constexpr int timeLimitSeconds(qsizetype bytes) { return 5 + int(bytes >> 20); }
    static constexpr int memoryLimitMegabytes = 1024;
    // A program that reads a page uses processor time as it goes, however busy the machine; one
    // whose processor time does not grow for this long has stopped and is ended. Generous: a
    // process waiting for memory to be swapped in uses none either.
    static constexpr int defaultPatienceMs = 30 * 1000;

    // The size the bound applies to: the page's bytes with each CR LF counted once, as it was
    // written before the programs made every line end CR LF (the parser reads either as one).
    static qsizetype measuredSize(const QByteArray& page);

    // The verdict on a page given as the UTF-8 bytes the library is to read. A page is judged
    // once: the verdict is kept by the hash of its bytes, so every later reading costs no process.
    // `writtenSize`: the size of the file the page was read from, which the bound applies to (its own
    // bytes, before a line end was added or its characters converted); -1: measuredSize.
    static Verdict judge(const QByteArray& page, qsizetype writtenSize = -1);

    // The program that judges: "htmlprobe" beside the running program, unless set. Setting it
    // forgets every verdict kept.
    static QString program();
    static void setProgram(const QString& path);
    // How long the program may go without using processor time; 0 puts back the default.
    static void setPatienceMs(int milliseconds);
};

} // namespace html
