"""Python's http.server as a peer of the HTTP client tests.

    http_peer.py DIRECTORY PROTOCOL

Serves the files of DIRECTORY on a free loopback port and prints the port on
one line. PROTOCOL is HTTP/1.0 (one request per connection) or HTTP/1.1
(keep-alive). A POST is answered with the form it carried, one field a line:
"name=value" for URL-encoded fields, "name;filename;type=HEX" for multipart
parts (the data in hexadecimal).
"""

import email
import email.policy
import http.server
import sys
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=sys.argv[1], **kwargs)

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        kind = self.headers.get("Content-Type", "")
        lines = []
        if kind.startswith("application/x-www-form-urlencoded"):
            # The client ends a URL-encoded form with CR LF, as old browsers did.
            text = body.decode("latin-1").rstrip("\r\n")
            for name, value in urllib.parse.parse_qsl(text, keep_blank_values=True):
                lines.append("%s=%s" % (name, value))
        elif kind.startswith("multipart/form-data"):
            message = email.message_from_bytes(
                b"Content-Type: " + kind.encode() + b"\r\n\r\n" + body, policy=email.policy.HTTP)
            for part in message.iter_parts():
                lines.append("%s;%s;%s=%s" % (
                    part.get_param("name", header="content-disposition"), part.get_filename() or "",
                    part.get_content_type(), part.get_payload(decode=True).hex()))
        reply = ("\n".join(lines) + "\n").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # The client library ends its connections with a reset.
        if not isinstance(sys.exc_info()[1], ConnectionResetError):
            super().handle_error(request, client_address)


Handler.protocol_version = sys.argv[2]
server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
