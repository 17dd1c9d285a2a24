#!/usr/bin/env python3
"""make_corpus.py <fixture folder> <output folder> [copies]

Writes a benchmark corpus of realistic sizes: every fixture message, and copies of it whose body is
padded with mail-server transcript lines so that the reader's 3000-byte cut falls inside the message.
"""
import os
import sys

src, out = sys.argv[1], sys.argv[2]
copies = int(sys.argv[3]) if len(sys.argv) > 3 else 4
os.makedirs(out, exist_ok=True)
padding = ''.join('Transcript line %03d: remote host mail.example.org kept the connection open.\r\n' % i
                  for i in range(60))
for name in sorted(os.listdir(src)):
    if not name.endswith('.eml'):
        continue
    raw = open(os.path.join(src, name), 'rb').read()
    open(os.path.join(out, name), 'wb').write(raw)
    split = raw.find(b'\r\n\r\n')
    if split < 0:
        continue
    for n in range(1, copies):
        # Padding goes before the last body line so the markers near the end move past the cut in some copies.
        cut = len(padding) * n // copies
        body = raw[split + 4:]
        padded = raw[:split + 4] + padding[:cut].encode() + body
        open(os.path.join(out, name[:-4] + '_pad%d.eml' % n), 'wb').write(padded)
