#!/usr/bin/env python3
"""A plain SMTP sink for bench_sender that offers PIPELINING, until the C++ sink offers it.

pipelining_sink.py [--record FILE]
Listens on 127.0.0.1 (a free port, printed as "port N"), accepts every message, and writes the
replies to whatever one read brought in one write, so pipelined commands get their replies in one
packet. After each session it prints "messages N" (the total so far). --record keeps the bytes the
first client sent, exactly, for the wire client to send again. Ends on SIGTERM.
"""
import argparse
import asyncio
import signal
import sys

EHLO = b"250-sink.example.org\r\n250-PIPELINING\r\n250-8BITMIME\r\n250 SIZE 52428800\r\n"
REPLIES = {
    b"HELO": b"250 sink.example.org\r\n",
    b"MAIL": b"250 2.1.0 OK\r\n",
    b"RCPT": b"250 2.1.5 OK\r\n",
    b"RSET": b"250 2.0.0 OK\r\n",
    b"NOOP": b"250 2.0.0 OK\r\n",
}


class Sink:
    def __init__(self, record):
        self.messages = 0
        self.record = record


class Session(asyncio.Protocol):
    def __init__(self, sink):
        self.sink = sink
        self.buffer = bytearray()
        self.in_data = False
        self.scanned = 0
        self.record = None
        if sink.record:
            self.record = open(sink.record, "wb")
            sink.record = None

    def connection_made(self, transport):
        self.transport = transport
        transport.write(b"220 sink.example.org ESMTP\r\n")

    def data_received(self, data):
        if self.record:
            self.record.write(data)
        self.buffer += data
        out = []
        while True:
            if self.in_data:
                if self.buffer.startswith(b".\r\n"):
                    end = 0
                else:
                    found = self.buffer.find(b"\r\n.\r\n", max(0, self.scanned - 4))
                    if found < 0:
                        self.scanned = len(self.buffer)
                        break
                    end = found + 2
                del self.buffer[: end + 3]
                self.in_data = False
                self.scanned = 0
                self.sink.messages += 1
                out.append(b"250 2.0.0 queued\r\n")
                continue
            found = self.buffer.find(b"\r\n")
            if found < 0:
                break
            verb = bytes(self.buffer[:4]).upper()
            del self.buffer[: found + 2]
            if verb == b"EHLO":
                out.append(EHLO)
            elif verb == b"DATA":
                self.in_data = True
                out.append(b"354 End data with <CR><LF>.<CR><LF>\r\n")
            elif verb == b"QUIT":
                out.append(b"221 2.0.0 Bye\r\n")
                self.transport.write(b"".join(out))
                self.transport.close()
                return
            else:
                out.append(REPLIES.get(verb, b"500 5.5.2 Unknown command\r\n"))
        if out:
            self.transport.write(b"".join(out))

    def connection_lost(self, exc):
        if self.record:
            self.record.close()
            self.record = None
        print("messages %d" % self.sink.messages, flush=True)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record")
    args = parser.parse_args()
    sink = Sink(args.record)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: Session(sink), "127.0.0.1", 0)
    print("port %d" % server.sockets[0].getsockname()[1], flush=True)
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)
    await stop
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
