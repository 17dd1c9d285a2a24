#!/usr/bin/env python3
"""The POP3 baseline for bench_mailsift: poplib over implicit TLS, every RETR and DELE pipelined.

baseline_poplib.py PORT USER PASSWORD
Logs on to localhost:PORT (the peer checked against SSL_CERT_FILE), takes STAT, writes RETR n and
DELE n for every message in one write, then reads the replies with poplib's own readers and QUITs.
Prints "messages <count> seconds <time from connect to the QUIT reply>".
"""
import poplib
import ssl
import sys
import time


def main():
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    context = ssl.create_default_context()
    start = time.monotonic()
    pop = poplib.POP3_SSL("localhost", port, context=context)
    pop.user(user)
    pop.pass_(password)
    count, _ = pop.stat()
    commands = b"".join(b"RETR %d\r\nDELE %d\r\n" % (n, n) for n in range(1, count + 1))
    pop.sock.sendall(commands)
    for _ in range(count):
        pop._getlongresp()
        pop._getresp()
    pop.quit()
    seconds = time.monotonic() - start
    print("messages %d seconds %.6f" % (count, seconds))


if __name__ == "__main__":
    main()
