#!/usr/bin/env python3
"""Reference update server for TALWICK's notices and diagnostics reports.

Serves GET /talwick/messages.json (with an ETag, 304 on a matching
If-None-Match) and takes POST /talwick/report (checked against the report
format, appended to a file one body per line). Python standard library only.

    update_server.py serve --cert server.pem --key server.key \
        --manifest messages.json --reports reports.jsonl [--port 8443]
    update_server.py make-certs DIR     # throwaway CAs for tests (needs openssl)

For tests it can misbehave: --status, --delay, --drop, --body, or a
--behaviour JSON file read on every request with the same keys
({"status": 500, "delay": 5, "drop": true, "body": "oversize"}).
"""
import argparse
import hashlib
import json
import os
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MESSAGES_PATH = "/talwick/messages.json"
REPORT_PATH = "/talwick/report"
MAX_MANIFEST = 262144
MAX_REPORT = 4096

# Report keys in their only allowed order, with their JSON types.
REPORT_KEYS = [("kind", str), ("product", str), ("version", str), ("format", str), ("os", str),
               ("os_version", str), ("host", str), ("sample_rate", int), ("block_size", int), ("bands", int)]
REQUIRED_REPORT_KEYS = ("kind", "product", "version")


def check_report(raw):
    """None when raw is a well-formed report body, else the reason."""
    if len(raw) > MAX_REPORT:
        return "too large"
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        return "not UTF-8"
    if "\n" in text or "\r" in text:
        return "not a single line"
    try:
        pairs = json.loads(text, object_pairs_hook=lambda p: p)
    except ValueError:
        return "not JSON"
    if not isinstance(pairs, list):
        return "not an object"
    order = [k for k, _ in REPORT_KEYS]
    types = dict(REPORT_KEYS)
    last = -1
    for key, value in pairs:
        if key not in types:
            return "unknown key " + key
        if order.index(key) <= last:
            return "keys out of order"
        last = order.index(key)
        expected = types[key]
        if type(value) is not expected:  # bool is no int here
            return "wrong type for " + key
        if expected is int and value <= 0:
            return key + " must be above 0"
    found = dict(pairs)
    if any(k not in found for k in REQUIRED_REPORT_KEYS):
        return "missing kind, product or version"
    if found["kind"] != "session" or found["product"] != "plugin":
        return "wrong kind or product"
    if len(found.get("host", "")) > 48:
        return "host too long"
    return None


def generated_body(name):
    if name == "oversize":
        return b"{" + b" " * (MAX_MANIFEST - 1) + b"}"  # one byte over
    if name == "deep":
        return b'{"a":' + b"[" * 32 + b"]" * 32 + b"}"  # depth 33
    if name == "array":
        return b"[]"
    if name == "empty":
        return b""
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "talwick-update-server"

    def log_message(self, fmt, *args):  # quiet; requests go to --log
        pass

    def behaviour(self):
        b = {"status": self.server.opts.status, "delay": self.server.opts.delay,
             "drop": self.server.opts.drop, "body": self.server.opts.body}
        path = self.server.opts.behaviour
        if path and os.path.exists(path):
            try:
                with open(path, encoding="utf-8") as f:
                    b.update(json.load(f))
            except (OSError, ValueError):
                pass
        return b

    def record(self, body=None):
        if not self.server.opts.log:
            return
        entry = {"method": self.command, "path": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()}}
        if body is not None:
            entry["body"] = body.decode("utf-8", "replace")
        with self.server.lock, open(self.server.opts.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if status != 304:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 304 and self.command != "HEAD":
            self.wfile.write(body)

    def misbehave(self, b):
        """True when the request was answered (or dropped) by a test behaviour."""
        if b.get("delay"):
            time.sleep(float(b["delay"]))
        if b.get("drop"):
            self.close_connection = True
            return True
        if b.get("status"):
            self.reply(int(b["status"]), b"{}", [("Content-Type", "application/json")])
            return True
        return False

    def do_GET(self):
        self.record()
        b = self.behaviour()
        if self.misbehave(b):
            return
        if self.path.split("?")[0] != MESSAGES_PATH:
            self.reply(404)
            return
        body = generated_body(b.get("body"))
        if body is None:
            try:
                with open(self.server.opts.manifest, "rb") as f:
                    body = f.read()
            except OSError:
                self.reply(404)
                return
        tag = '"' + hashlib.sha256(body).hexdigest()[:32] + '"'
        wanted = [t.strip() for t in self.headers.get("If-None-Match", "").split(",") if t.strip()]
        if tag in wanted or "*" in wanted:
            self.reply(304, headers=[("ETag", tag)])
            return
        self.reply(200, body, [("Content-Type", "application/json"), ("ETag", tag)])

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_REPORT:
            self.record()
            self.close_connection = True
            self.reply(413)
            return
        raw = self.rfile.read(length)
        self.record(raw)
        if self.misbehave(self.behaviour()):
            return
        if self.path != REPORT_PATH:
            self.reply(404)
            return
        if not self.headers.get("Content-Type", "").startswith("application/json"):
            self.reply(415)
            return
        reason = check_report(raw)
        if reason:
            self.reply(400, reason.encode())
            return
        if self.server.opts.reports:
            with self.server.lock, open(self.server.opts.reports, "ab") as f:
                f.write(raw + b"\n")
        self.reply(204)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, opts, context):
        self.opts = opts
        self.context = context
        self.lock = threading.Lock()
        super().__init__((opts.host, opts.port), Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the connection's own thread, so one
        # silent client cannot hold up the others.
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        self.RequestHandlerClass(tls, client_address, self)


def serve(opts):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(opts.cert, opts.key)
    server = Server(opts, context)
    port = server.server_address[1]
    if opts.port_file:
        tmp = opts.port_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(str(port))
        os.replace(tmp, opts.port_file)
    print("listening on https://%s:%d" % (opts.host, port), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs(folder):
    """A CA with a server certificate for 127.0.0.1, and a second, unrelated CA."""
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", *ec, "-keyout", p(ca + ".key"), "-out", p(ca + ".pem"), "-days", "2",
                "-subj", "/CN=TALWICK throwaway test CA " + ca,
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1")
    with open(p("server.ext"), "w", encoding="utf-8") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext"))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--host", default="127.0.0.1")
    s.add_argument("--port", type=int, default=0)
    s.add_argument("--port-file")
    s.add_argument("--cert", required=True)
    s.add_argument("--key", required=True)
    s.add_argument("--manifest", required=True)
    s.add_argument("--reports")
    s.add_argument("--log")
    s.add_argument("--behaviour")
    s.add_argument("--status", type=int, default=0)
    s.add_argument("--delay", type=float, default=0.0)
    s.add_argument("--drop", action="store_true")
    s.add_argument("--body", choices=["oversize", "deep", "array", "empty"])
    m = sub.add_parser("make-certs")
    m.add_argument("folder")
    opts = parser.parse_args(argv)
    if opts.command == "make-certs":
        make_certs(opts.folder)
    else:
        serve(opts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
