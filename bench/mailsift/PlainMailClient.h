#pragma once

#include <string>

// The baselines of the reader's benchmark: a minimal POP3 / IMAP client over implicit TLS (OpenSSL
// on a blocking socket, peer verified against SSL_CERT_FILE) that fetches every message and
// deletes it, with no processing. One command at a time, as a plain client talks (lockstep):
//   POP3: USER, PASS, STAT; RETR n and DELE n per message; QUIT.
//   IMAP: LOGIN, SELECT; FETCH n BODY.PEEK[] per message; STORE 1:n +FLAGS.SILENT (\Deleted),
//         EXPUNGE, LOGOUT.
// C++ rather than Python's poplib/imaplib: its own work is a few per cent of its time (TLS and the
// socket), so it is the faster baseline; Python would add interpreter work to every line read.
struct PlainAccount
{
    std::string host = "localhost";
    int port = 0;
    std::string user;
    std::string password;
};

// The number of messages fetched and deleted, or -1 with `error` set.
int PlainPop3FetchAndDelete(const PlainAccount& account, std::string* error);
int PlainImapFetchAndDelete(const PlainAccount& account, std::string* error);

// The strongest plain use of each protocol, the reader's target:
//   POP3: RETR n and DELE n pipelined, 16 messages on their way at a time; QUIT.
//   IMAP: one FETCH 1:n BODY.PEEK[] for the whole mailbox; STORE, EXPUNGE, LOGOUT as above.
int PlainPop3Pipelined(const PlainAccount& account, std::string* error);
int PlainImapOneFetch(const PlainAccount& account, std::string* error);
