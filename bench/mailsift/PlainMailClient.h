#pragma once

#include <string>

// The IMAP baseline of the reader's benchmark: a minimal client over implicit TLS (OpenSSL on a
// blocking socket, peer verified against SSL_CERT_FILE) with no processing, using the protocol at
// its strongest: LOGIN, SELECT; one FETCH 1:n BODY.PEEK[] for the whole mailbox; STORE 1:n
// +FLAGS.SILENT (\Deleted), EXPUNGE, LOGOUT.
struct PlainAccount
{
    std::string host = "localhost";
    int port = 0;
    std::string user;
    std::string password;
};

// The number of messages fetched and deleted, or -1 with `error` set.
int PlainImapOneFetch(const PlainAccount& account, std::string* error);
