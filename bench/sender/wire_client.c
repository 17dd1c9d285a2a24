// The wire limit for bench_sender: wire_client PORT FILE [MESSAGES] sends the bytes `sender` sent in
// one session (FILE, as a sink recorded them: EHLO to QUIT) to 127.0.0.1:PORT the way `sender` sends
// them. When the EHLO reply offers PIPELINING, MAIL, RCPT and DATA of a message go in one write and
// their replies are read together, then the message and "." in one write; otherwise one command at
// a time. Before a read that may wait, a reply read since the last one is acknowledged at once
// (TCP_QUICKACK), as `sender` does. The recording is read, cut both ways and the part to send copied
// into ordinary memory before the connection opens, as a client holding its messages ready would: the
// sink times a run, the clock and this process's CPU, from its acceptance of the connection to its
// reply to the last message, so that reading counts for nothing, and every write leaves from memory
// already in place, not from pages of the file. Exits 1 on a refusal or a lost connection.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// One piece of the session: `length` bytes written at once, `replies` replies expected after it.
struct Piece
{
    const char* bytes;
    size_t length;
    int replies;
    int isData; // the message and "."
};

// The pieces of the session after EHLO, cut for one kind of server.
struct Cut
{
    struct Piece* pieces;
    size_t count;
    int messages;
};

static char input[1 << 16];
static size_t inputStart;
static size_t inputEnd;
static int server = -1;
static int unacknowledged; // a reply came in since the last acknowledgement

static int die(const char* what)
{
    fprintf(stderr, "wire_client: %s\n", what);
    exit(1);
}

// Reads one reply (its last line has a space after the code) into `line` (the first line, for EHLO
// the whole reply is kept in `all`); returns the code.
static int readReply(char* all, size_t allSize)
{
    size_t kept = 0;
    for (;;) {
        char* end = memmem(input + inputStart, inputEnd - inputStart, "\r\n", 2);
        if (!end) {
            if (inputStart > 0) {
                memmove(input, input + inputStart, inputEnd - inputStart);
                inputEnd -= inputStart;
                inputStart = 0;
            }
            if (inputEnd == sizeof input)
                die("reply line too long");
            // The read waits: a server writing each reply apart holds the next one back until this
            // one is acknowledged, and the kernel would delay that by up to 40 ms.
            if (unacknowledged) {
                const int on = 1;
                setsockopt(server, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
                unacknowledged = 0;
            }
            const ssize_t n = read(server, input + inputEnd, sizeof input - inputEnd);
            if (n <= 0)
                die("connection lost");
            inputEnd += (size_t)n;
            unacknowledged = 1;
            continue;
        }
        const char* line = input + inputStart;
        const size_t length = (size_t)(end - line) + 2;
        if (all && kept + length < allSize) {
            memcpy(all + kept, line, length);
            kept += length;
            all[kept] = '\0';
        }
        inputStart += length;
        if (length < 6)
            die("short reply");
        if (line[3] == ' ')
            return atoi(line);
    }
}

static void writeAll(const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(server, bytes, length);
        if (n <= 0)
            die("write failed");
        bytes += n;
        length -= (size_t)n;
    }
}

static const char* lineEnd(const char* from, const char* end)
{
    const char* found = memmem(from, (size_t)(end - from), "\r\n", 2);
    if (!found)
        die("the recording ends inside a line");
    return found + 2;
}

static int startsWith(const char* line, const char* verb)
{
    return strncasecmp(line, verb, strlen(verb)) == 0;
}

// Cuts the session after EHLO where `sender` waits for replies, up to `limit` messages (0: all).
static struct Cut cut(const char* at, const char* end, int pipelining, int limit)
{
    struct Cut result = {NULL, 0, 0};
    size_t capacity = 1024;
    result.pieces = malloc(capacity * sizeof *result.pieces);
    while (at < end && (limit <= 0 || result.messages < limit)) {
        if (result.count + 8 > capacity) {
            capacity *= 2;
            result.pieces = realloc(result.pieces, capacity * sizeof *result.pieces);
        }
        if (!result.pieces)
            die("out of memory");
        struct Piece* pieces = result.pieces;
        if (startsWith(at, "MAIL") && pipelining) {
            // MAIL, RCPT ... and DATA of one message: one write.
            const char* from = at;
            int commands = 0;
            while (at < end && !startsWith(at, "DATA")) {
                at = lineEnd(at, end);
                ++commands;
            }
            at = lineEnd(at, end);
            pieces[result.count++] = (struct Piece){from, (size_t)(at - from), commands + 1, 0};
        } else {
            const char* from = at;
            const int data = startsWith(at, "DATA\r\n");
            at = lineEnd(at, end);
            pieces[result.count++] = (struct Piece){from, (size_t)(at - from), 1, 0};
            if (!data)
                continue;
        }
        // The message up to and with the "." line.
        const char* from = at;
        if (!(end - at >= 3 && memcmp(at, ".\r\n", 3) == 0)) {
            const char* dot = memmem(at, (size_t)(end - at), "\r\n.\r\n", 5);
            if (!dot)
                die("the recording ends inside a message");
            at = dot + 2;
        }
        at += 3;
        pieces[result.count++] = (struct Piece){from, (size_t)(at - from), 1, 1};
        ++result.messages;
    }
    return result;
}

static const char* later(const char* a, const char* b)
{
    return a > b ? a : b;
}

// Where the last piece of `cut` ends (`start` when it has none).
static const char* cutEnd(const struct Cut* cut, const char* start)
{
    const char* end = start;
    for (size_t i = 0; i < cut->count; ++i)
        end = later(end, cut->pieces[i].bytes + cut->pieces[i].length);
    return end;
}

// Points the pieces of `cut` into `to`, a copy of the bytes at `from`.
static void moveCut(struct Cut* cut, const char* from, const char* to)
{
    for (size_t i = 0; i < cut->count; ++i)
        cut->pieces[i].bytes = to + (cut->pieces[i].bytes - from);
}

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return die("usage: wire_client PORT FILE [MESSAGES]");
    // A shorter run replays only the first messages of the recording.
    const int limit = argc == 4 ? atoi(argv[3]) : 0;
    // Mapped, so a run of a few messages reads only their part of the recording.
    const int file = open(argv[2], O_RDONLY);
    struct stat status;
    if (file < 0 || fstat(file, &status) != 0 || status.st_size == 0)
        return die("cannot read the recording");
    const size_t size = (size_t)status.st_size;
    const char* const session = mmap(NULL, size, PROT_READ, MAP_PRIVATE, file, 0);
    if (session == MAP_FAILED)
        return die("cannot read the recording");
    close(file);
    const char* const end = session + size;
    if (!startsWith(session, "EHLO"))
        return die("the recording does not begin with EHLO");
    const char* const afterEhlo = lineEnd(session, end);
    // Both cuts are ready before the connection opens; the EHLO reply picks one.
    struct Cut pipelined = cut(afterEhlo, end, 1, limit);
    struct Cut lockstep = cut(afterEhlo, end, 0, limit);
    // The pieces go out of ordinary memory, as a sending program holds its messages, not out of the
    // file's pages: a copy, every page of it touched here. In small pages a copy of the whole session
    // costs each write more in address translation than the file's own pages, so it asks for large
    // ones, aligned to them.
    const char* const sent = later(cutEnd(&pipelined, afterEhlo), cutEnd(&lockstep, afterEhlo));
    const size_t length = (size_t)(sent - session);
    const size_t large = (size_t)2 << 20;
    const size_t span = length + large;
    char* const region = mmap(NULL, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED)
        return die("out of memory");
    madvise(region, span, MADV_HUGEPAGE);
    char* const copy = (char*)(((uintptr_t)region + large - 1) & ~(uintptr_t)(large - 1));
    memcpy(copy, session, length);
    moveCut(&pipelined, session, copy);
    moveCut(&lockstep, session, copy);
    const size_t ehloLength = (size_t)(afterEhlo - session);
    munmap((void*)session, size);

    server = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[1]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(server, (struct sockaddr*)&address, sizeof address) != 0)
        return die("cannot connect");
    const int one = 1;
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    if (readReply(NULL, 0) != 220)
        return die("no greeting");
    writeAll(copy, ehloLength);
    char ehlo[4096];
    if (readReply(ehlo, sizeof ehlo) != 250)
        return die("EHLO refused");
    const struct Cut* const chosen = strstr(ehlo, "PIPELINING") ? &pipelined : &lockstep;

    for (size_t i = 0; i < chosen->count; ++i) {
        writeAll(chosen->pieces[i].bytes, chosen->pieces[i].length);
        for (int reply = 0; reply < chosen->pieces[i].replies; ++reply) {
            const int code = readReply(NULL, 0);
            if (code >= 400)
                return die("refused");
        }
    }
    close(server);
    return chosen->messages > 0 ? 0 : 1;
}
