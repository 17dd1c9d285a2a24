#!/usr/bin/env python3
"""A stand-in for the Listbriar service on 127.0.0.1, built on http.server.

listbriar_server.py LOG FOLDER: answers a GET of /<mode>/... as the mode says (404; hang: a few
bytes, then nothing more; huge: 80 MB; short-<name>: the file FOLDER/short-<name>.xml under a length
that promises more, then the connection closes; any other mode: the file FOLDER/<mode>.xml), appends each
request's path to LOG and prints its port on the first line of its output.
"""
import http.server
import os
import sys
import time

log, folder = sys.argv[1], sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log, "a") as out:
            out.write(self.path + "\n")
        mode = self.path.split("/")[1]
        if mode == "404":
            self.send_error(404)
            return
        if mode == "hang":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"<xml")
            self.wfile.flush()
            time.sleep(3600)
            return
        if mode == "huge":
            self.send_response(200)
            self.end_headers()
            block = b"x" * (1024 * 1024)
            try:
                for _ in range(80):
                    self.wfile.write(block)
            except OSError:
                pass
            return
        with open(os.path.join(folder, mode + ".xml"), "rb") as source:
            body = source.read()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        promised = len(body) + (1000 if mode.startswith("short") else 0)
        self.send_header("Content-Length", str(promised))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
