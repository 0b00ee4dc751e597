#!/usr/bin/python3
"""A loopback SMTP server for the alarm mail tests, delivering to a Maildir.

usage: smtp_server.py PORT MAILDIR [CERT KEY]

With CERT and KEY it offers STARTTLS and requires a login over it (user
"alarm", password "s3cret"). Prints "READY <port>" once it listens.
"""
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import AuthResult

port, maildir = int(sys.argv[1]), sys.argv[2]
options = {}
if len(sys.argv) > 4:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[3], sys.argv[4])

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login == b"alarm" and auth_data.password == b"s3cret"
        return AuthResult(success=ok, handled=False)

    options = dict(tls_context=context, require_starttls=True, auth_require_tls=True,
                   authenticator=authenticate, auth_required=True)

controller = Controller(Mailbox(maildir), hostname="127.0.0.1", port=port, **options)
controller.start()
print("READY %d" % port, flush=True)
done = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: done.set())
done.wait()
controller.stop()
