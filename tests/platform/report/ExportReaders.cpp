/*
 * Reads exported reports back the way outside tools see them. Each reader runs a command-line tool
 * (pdftotext, unrtf, pdfinfo, or python3 with the inline html.parser script) and returns its
 * standard output as text, or nullopt when the tool fails.
 */
#include "ExportReaders.h"

#include <QProcess>
#include <QRegularExpression>

namespace {

std::optional<QString> run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A tool that cannot start, times out after 20 s, crashes or exits non-zero all give nullopt.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    // unrtf writes 8-bit text: Latin-1 where the output is no UTF-8.
    const QByteArray out = process.readAllStandardOutput();
    const QString text = QString::fromUtf8(out);
    // Output that is valid UTF-8 re-encodes to the same bytes. A lone byte 0xE9 is not valid UTF-8
    // and would decode to a replacement character, so such output is read as Latin-1 instead,
    // giving "é".
    return text.toUtf8() == out ? text : QString::fromLatin1(out);
}

// Prints each non-blank text node, stripped, on its own line and skips text inside style, script
// and title; a counter handles nesting, and convert_charrefs turns "&amp;" back into "&".
constexpr const char* htmlScript = R"(
import sys
from html.parser import HTMLParser

class Text(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.hidden = 0
    def handle_starttag(self, tag, attrs):
        if tag in ('style', 'script', 'title'):
            self.hidden += 1
    def handle_endtag(self, tag):
        if tag in ('style', 'script', 'title'):
            self.hidden -= 1
    def handle_data(self, data):
        if not self.hidden and data.strip():
            sys.stdout.write(data.strip() + '\n')

with open(sys.argv[1], encoding='utf-8') as f:
    Text().feed(f.read())
)";

} // namespace

std::optional<QString> pdfText(const QString& path)
{
    // "-" sends the text to standard output; -layout keeps the columns in place on each line.
    return run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
}

std::optional<QString> rtfText(const QString& path)
{
    return run(QStringLiteral("unrtf"), {QStringLiteral("--text"), path});
}

std::optional<QString> htmlText(const QString& path)
{
    return run(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(htmlScript), path});
}

int pdfPages(const QString& path)
{
    const std::optional<QString> info = run(QStringLiteral("pdfinfo"), {path});
    if (!info)
        return -1;
    // Takes the number from pdfinfo's "Pages:" line; -1 when there is no such line.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(*info);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

bool holds(const QString& text, const QString& needle)
{
    return text.contains(needle) || QString(text).remove(QLatin1Char('\t')).contains(needle);
}
