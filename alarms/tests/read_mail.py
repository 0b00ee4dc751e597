#!/usr/bin/python3
"""Prints the one message of a Maildir as "name: value" lines: its headers,
its text part, and its attachment (written to OUT) when it has one.

usage: read_mail.py MAILDIR OUT
"""
import email
import mailbox
import sys

box = mailbox.Maildir(sys.argv[1], factory=None, create=False)
messages = list(box)
print("count: %d" % len(messages))
if messages:
    message = email.message_from_bytes(messages[0].as_bytes())
    for name in ("From", "To", "Cc", "Subject", "X-RcptTo"):
        print("%s: %s" % (name, message.get(name, "")))
    attachments = 0
    for part in message.walk():
        if part.get_content_maintype() == "multipart":
            continue
        if part.get_content_type() == "text/plain":
            text = part.get_payload(decode=True).decode("utf-8")
            print("body: %s" % text.replace("\r\n", "|").replace("\n", "|"))
        elif part.get_content_type() == "image/jpeg":
            attachments += 1
            with open(sys.argv[2], "wb") as out:
                out.write(part.get_payload(decode=True))
    print("attachments: %d" % attachments)
