#!/usr/bin/python3
"""An SMTP sink for the diagnostics tests.

Stores every message it accepts as one file in DIR (the envelope on the first
lines, then the data as received), refuses the recipients named with
--refuse, and with --tls CERT KEY offers STARTTLS with that certificate.
Listens on 127.0.0.1:PORT until it is terminated.
"""
import argparse
import asyncio
import os
import signal
import ssl

from aiosmtpd.controller import Controller


class Store:
    def __init__(self, directory, refused):
        self.directory = directory
        self.refused = set(refused)
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused:
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = os.path.join(self.directory, "msg%04d.eml" % self.count)
        with open(name + ".tmp", "wb") as out:
            out.write(("MAIL " + envelope.mail_from + "\n").encode())
            for rcpt in envelope.rcpt_tos:
                out.write(("RCPT " + rcpt + "\n").encode())
            out.write(b"\n")
            out.write(envelope.original_content)
        os.rename(name + ".tmp", name)
        return "250 Message accepted for delivery"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()
    context = None
    if args.tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls[0], args.tls[1])
    controller = Controller(Store(args.dir, args.refuse), hostname="127.0.0.1", port=args.port,
                            tls_context=context, require_starttls=False,
                            decode_data=False, ready_timeout=20)
    controller.start()
    loop = asyncio.new_event_loop()
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    loop.run_until_complete(stop.wait())
    controller.stop()


if __name__ == "__main__":
    main()
