#!/usr/bin/env python3
"""An RFC 3161 time-stamp service on loopback for the signing tests: every POSTed request is
answered by `openssl ts -reply` with the time-stamping certificate of the test's folder.

    timestamp_responder.py FOLDER

FOLDER holds tsa.pem, tsa.key, ca.pem and tsa.cnf (the [tsa] section openssl reads). The port
is printed on the first line once the service listens; it serves until killed."""
import http.server
import os
import subprocess
import sys
import tempfile

folder = sys.argv[1]


class Responder(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if not 0 < length <= 65536:
            self.send_error(400)
            return
        request = self.rfile.read(length)
        with tempfile.TemporaryDirectory(dir=folder) as work:
            query, reply = os.path.join(work, "q.tsq"), os.path.join(work, "r.tsr")
            with open(query, "wb") as f:
                f.write(request)
            made = subprocess.run(
                ["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", query,
                 "-signer", "tsa.pem", "-inkey", "tsa.key", "-chain", "ca.pem", "-out", reply],
                cwd=folder, capture_output=True)
            if made.returncode != 0:
                sys.stderr.write(made.stderr.decode(errors="replace"))
                self.send_error(500)
                return
            with open(reply, "rb") as f:
                body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Responder)
print(server.server_address[1], flush=True)
server.serve_forever()
