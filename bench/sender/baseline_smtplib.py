#!/usr/bin/env python3
"""The baseline for bench_sender: the same campaign sent with smtplib and EmailMessage.

baseline_smtplib.py PORT COUNT PICTURE HTMLFILE
HTML body + plain alternative + the picture as an inline related part, merged with str.replace,
one SMTP connection to 127.0.0.1:PORT for all COUNT messages. Prints "messages/s <rate>".
"""
import smtplib
import sys
import time
from email.message import EmailMessage
from email.utils import make_msgid


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    with open(sys.argv[3], "rb") as f:
        picture = f.read()
    with open(sys.argv[4], encoding="utf-8") as f:
        html = f.read()
    plain = "Dear {FirstName} {LastName}, {Numeric1}~2 {UNSUBSCRIBE}"
    start = time.monotonic()
    with smtplib.SMTP("127.0.0.1", port) as smtp:
        for i in range(1, count + 1):
            values = {"{FirstName}": "First", "{LastName}": "Last", "{Numeric1}~2": "%.2f" % (i * 1.5),
                      "{UNSUBSCRIBE}": "mailto:news@example.org?subject=Unsubscribe-000001%d" % i,
                      '{UNSUBSCRIBE "unsubscribe"}': "<a href=\"mailto:news@example.org\">unsubscribe</a>"}
            text, page, subject = plain, html, "Hello {FirstName}"
            for token, value in values.items():
                text = text.replace(token, value)
                page = page.replace(token, value)
                subject = subject.replace(token, value)
            cid = make_msgid(domain="example.org")
            page = page.replace("images/logo.gif", "cid:" + cid[1:-1])
            msg = EmailMessage()
            msg["From"] = "News <news@example.org>"
            msg["To"] = "user%d@example.org" % i
            msg["Subject"] = subject
            msg["Message-ID"] = make_msgid(domain="example.org")
            msg.set_content(text)
            msg.add_alternative(page, subtype="html")
            msg.get_payload()[1].add_related(picture, "image", "gif", cid=cid, disposition="inline",
                                             filename="logo.gif")
            smtp.send_message(msg)
    seconds = time.monotonic() - start
    print("messages/s %.1f" % (count / seconds))


if __name__ == "__main__":
    main()
