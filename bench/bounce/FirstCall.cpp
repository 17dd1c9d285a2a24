// bounce_first_call FILE: what a fresh `mailsift` pays for its first classification. Loads the bounce
// component from the program folder as `mailsift` does (dlopen, the factory by name) and examines the
// file's text as the reader hands it over, then examines it again. Prints the seconds of the load with
// the first examination, from the call that loads to the return of the first examination, and of the
// second examination alone.
#include "mailsift/BounceComponent.h"

#include <QFile>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 1;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    // The reader hands over the first 3000 characters and a line end.
    const QByteArray text = file.read(3000) + "\r\n";
    mailsift::BounceExaminer::Verdict verdict;
    QString error;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point loading = Clock::now();
    const std::unique_ptr<mailsift::BounceLibrary> library =
        mailsift::BounceLibrary::load(QStringLiteral(PV_PROGRAM_DIR), &error);
    if (!library || !library->examine(text, &verdict, &error)) {
        std::fprintf(stderr, "bounce_first_call: %s\n", qPrintable(error));
        return 1;
    }
    const Clock::time_point first = Clock::now();
    if (!library->examine(text, &verdict, &error))
        return 1;
    const Clock::time_point second = Clock::now();
    std::printf("%.9f %.9f\n",
                std::chrono::duration<double>(first - loading).count(),
                std::chrono::duration<double>(second - first).count());
    return 0;
}
