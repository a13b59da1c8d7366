#!/usr/bin/python3
"""A small local update server for trying and testing the updater.

It answers the updater's five queries (GET <path>?op=...) from a catalogue of
BIRD files, over http or, given a certificate and key, https. It binds to
a loopback address (127.0.0.1 unless --bind names another) on the given port
(0: any free one), prints "ready port=N" on
standard output once it listens, and appends each request's path and query,
exactly as received, to the log file.

Catalogue (JSON):
  {"devices": {"1234ABCD": {"model": "Wirrel",
                            "builds": [{"build": "1200", "version": "2.1.0",
                                        "file": "/path/to/file.bird"}]}},
   "fix": {"00000001 00000002 00000003 00000004":
               {"serial": "1234ABCD", "model": "5", "build": "1200"}},
   "raw": {"op=qu&sn=0000BEEF": "ok\n"}}
The last build listed for a device is its latest. "raw" replies are sent as
they stand for exactly that query string.

Faults (--fault): no-ok (first line "fail"), truncated (the body stops short
of its announced length), slow (the reply starts after --delay seconds),
wrong-content (an HTML page instead of the reply).

--trickle SECONDS sends every reply one byte at a time, SECONDS apart (a
server too slow to wait for, yet above any byte-rate floor).

  update_server.py --catalogue cat.json --log requests.log [--port 0]
                   [--cert server.pem --key server.key] [--fault NAME]
                   [--trickle SECONDS]
"""

import argparse
import base64
import http.server
import json
import ssl
import sys
import time
import urllib.parse


def reply_for(catalogue, query):
    """The reply text of one query string, or None for an unknown query."""
    raw = catalogue.get("raw", {})
    if query in raw:
        return raw[query]
    fields = urllib.parse.parse_qs(query, keep_blank_values=True)

    def field(name):
        values = fields.get(name)
        return values[0] if values else ""

    op = field("op")
    devices = catalogue.get("devices", {})
    if op == "hi":
        return "ok\nupdate server\n"
    if op in ("qu", "builds", "bird"):
        device = devices.get(field("sn").upper())
        if device is None:
            return "error unknown device\n"
        builds = device.get("builds", [])
        if op == "qu":
            latest = builds[-1]["build"] if builds else ""
            return "ok\n%s\n%s\n" % (latest, device.get("model", ""))
        if op == "builds":
            return "ok\n" + "".join("%s;%s\n" % (b["build"], b.get("version", "")) for b in builds)
        if field("fw") != device.get("model"):
            return "error wrong model\n"
        for build in builds:
            if build["build"] == field("bld"):
                with open(build["file"], "rb") as f:
                    return "ok\n%s\n" % base64.b64encode(f.read()).decode("ascii")
        return "error unknown build\n"
    if op == "fix":
        entry = catalogue.get("fix", {}).get(field("fp"))
        if entry is None:
            return "error unknown fingerprint\n"
        return "ok\n%s\n%s\n%s\n" % (entry["serial"], entry["model"], entry["build"])
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        server = self.server
        with open(server.log_path, "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        url = urllib.parse.urlsplit(self.path)
        text = reply_for(server.catalogue, url.query) if url.path == server.base_path else None
        if text is None:
            self.send_error(404)
            return
        fault = server.fault
        content_type = "text/plain"
        if fault == "no-ok":
            text = "fail\n" + text.partition("\n")[2]
        elif fault == "wrong-content":
            text = "<html><body>Service unavailable</body></html>\n"
            content_type = "text/html"
        elif fault == "slow":
            time.sleep(server.delay)
        body = text.encode("ascii")
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if server.trickle > 0:
            try:
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(server.trickle)
            except OSError:  # the client gave up
                self.close_connection = True
            return
        if fault == "truncated":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)

    def log_message(self, format, *args):  # the request log is written above
        pass


def main():
    parser = argparse.ArgumentParser(description="Local update server for the updater.")
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--path", default="/cgi/u")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--fault", choices=["no-ok", "truncated", "slow", "wrong-content"])
    parser.add_argument("--delay", type=float, default=5.0)
    parser.add_argument("--trickle", type=float, default=0.0)
    args = parser.parse_args()

    if not args.bind.startswith("127."):
        parser.error("--bind takes a loopback address")
    server = http.server.ThreadingHTTPServer((args.bind, args.port), Handler)
    server.daemon_threads = True
    with open(args.catalogue, encoding="utf-8") as f:
        server.catalogue = json.load(f)
    server.log_path = args.log
    server.base_path = args.path
    server.fault = args.fault
    server.delay = args.delay
    server.trickle = args.trickle
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready port=%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
