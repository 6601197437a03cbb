"""An SMTP server for the mail tests (python3-aiosmtpd), run in the peer's
namespace by SmtpSink (mail_peers.py). Each session is written as one JSON
line to --out when it ends: its EHLO, whether TLS was up, the AUTH user and
password, MAIL FROM, the RCPT list, every command line and the DATA bytes
(base64, as the client sent them after un-stuffing).

  --port N               plain SMTP (STARTTLS offered with --starttls)
  --starttls CERT KEY    offer STARTTLS with this certificate
  --tls CERT KEY         implicit TLS on --port instead
  --refuse-starttls      answer STARTTLS with 454
  --auth-required        refuse MAIL FROM until AUTH succeeded
  --password PW          the one password AUTH takes (any user)
"""

import argparse
import base64
import functools
import json
import signal
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class RecordingSMTP(SMTP):
    # The challenges of the RFC's own example; aiosmtpd's differ.
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"

    def __init__(self, *args, out=None, refuse_starttls=False, **kwargs):
        super().__init__(*args, **kwargs)
        self.out = out
        self.refuse_starttls = refuse_starttls
        self.record = {"ehlo": None, "tls": False, "user": None, "password": None, "mail_from": None,
                       "rcpt": [], "commands": [], "data": None}
        self._smtp_methods = {verb: self._recorded(method, verb) for verb, method in self._smtp_methods.items()}

    def _recorded(self, method, verb):
        @functools.wraps(method)
        async def wrapper(arg):
            self.record["commands"].append(verb + (" " + arg if arg else ""))
            if verb == "EHLO":
                self.record["ehlo"] = arg
            if verb == "STARTTLS" and self.refuse_starttls:
                return await self.push("454 4.7.0 TLS not available")
            if verb == "AUTH" and arg:
                # Mechanism names ignore case (RFC 4954); aiosmtpd's do not.
                mechanism, _, rest = arg.partition(" ")
                arg = mechanism.upper() + (" " + rest if rest else "")
            return await method(arg)
        return wrapper

    def connection_made(self, transport):
        super().connection_made(transport)
        # Implicit TLS: the transport is TLS from the start.
        if transport.get_extra_info("sslcontext") is not None:
            self.record["tls"] = True

    def connection_lost(self, error):
        self.record["tls"] = self.record["tls"] or self._tls_protocol is not None
        with open(self.out, "a") as f:
            f.write(json.dumps(self.record) + "\n")
        super().connection_lost(error)


class Handler:
    async def handle_MAIL(self, server, session, envelope, address, options):
        server.record["mail_from"] = address
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        server.record["rcpt"].append(address)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        server.record["data"] = base64.b64encode(envelope.original_content or b"").decode()
        server.record["tls"] = server.record["tls"] or session.ssl is not None
        return "250 OK"


class SinkController(Controller):
    def __init__(self, handler, args, tls_context, **kwargs):
        self.args = args
        self.sink_tls_context = tls_context
        super().__init__(handler, **kwargs)

    def factory(self):
        args = self.args
        holder = {}

        # handled=False: aiosmtpd answers a refusal with 535, as a server
        # does (its default, handled=True, leaves the client waiting for a
        # reply that never comes).
        def authenticator(server, session, envelope, mechanism, auth_data):
            if not isinstance(auth_data, LoginPassword):
                return AuthResult(success=False, handled=False)
            user = auth_data.login.decode(errors="replace")
            password = auth_data.password.decode(errors="replace")
            holder["smtp"].record["user"] = user
            holder["smtp"].record["password"] = password
            return AuthResult(success=args.password is None or password == args.password, handled=False)

        smtp = RecordingSMTP(self.handler, out=args.out, refuse_starttls=args.refuse_starttls,
                             tls_context=self.sink_tls_context, require_starttls=False,
                             auth_required=args.auth_required, auth_require_tls=False,
                             authenticator=authenticator, hostname="sink.test")
        holder["smtp"] = smtp
        return smtp


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="192.168.77.1")
    parser.add_argument("--port", type=int, default=25)
    parser.add_argument("--starttls", nargs=2)
    parser.add_argument("--tls", nargs=2)
    parser.add_argument("--refuse-starttls", action="store_true")
    parser.add_argument("--auth-required", action="store_true")
    parser.add_argument("--password")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    tls_context = ssl_context = None
    if args.starttls:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(*args.starttls)
    if args.tls:
        ssl_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ssl_context.load_cert_chain(*args.tls)
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    controller = SinkController(Handler(), args, tls_context, hostname=args.address, port=args.port,
                                ssl_context=ssl_context)
    controller.start()
    print("listening", flush=True)
    try:
        signal.sigwait({signal.SIGTERM, signal.SIGINT})
    finally:
        controller.stop()


if __name__ == "__main__":
    sys.exit(main())
