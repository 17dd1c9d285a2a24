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
        TimedOut, // still reading at the time bound
        OutOfMemory, // the library needed more than the memory bound
        NoProbe, // the program that reads it is missing: `detail` names it
        ProbeFailed, // that program could not be run, or said nothing readable: `detail`
    };

    Outcome outcome = Outcome::Read;
    qsizetype depth = 0;
    int signal = 0;
    int seconds = 0; // the time bound it had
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

    // The verdict on a page given as the UTF-8 bytes the library is to read. A page is judged
    // once: the verdict is kept by the hash of its bytes, so every later reading costs no process.
    static Verdict judge(const QByteArray& page);

    // The program that judges: "htmlprobe" beside the running program, unless set. Setting it
    // forgets every verdict kept.
    static QString program();
    static void setProgram(const QString& path);
};

} // namespace html
