// Test child: prints the protected form of its first argument.
#include "platform/protect/Protect.h"

#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    QString error;
    const std::optional<QString> stored = protect::protect(QString::fromLocal8Bit(argv[1]), &error);
    if (!stored) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(*stored));
    return 0;
}
