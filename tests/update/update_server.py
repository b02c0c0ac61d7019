#!/usr/bin/python3
"""Bundle server of the updater tests: https on 127.0.0.1 (TLS 1.2, the tests' certificate),
files from ROOT, each request logged as one line "PATH RANGE" (RANGE "-" when absent) to LOG.

  update_server.py CERT KEY ROOT LOG      prints "PORT <n>" and serves until stdin closes

Paths:
  /files/NAME     honours "Range: bytes=N-" and "bytes=N-M" with 206 and Content-Range
  /full/NAME      always 200 with the whole file
  /long/NAME      200 with the file followed by 100 more bytes
  /to-http/P/NAME 302 to http://127.0.0.1:P/files/NAME
  /redirect/K/NAME  302 to /redirect/K-1/NAME, and /redirect/0/NAME to /files/NAME
  /status/CODE    that status with a short body
  /slow/NAME      /files/NAME after 5 s
  /cut/K/NAME     as /files/NAME, but the connection closes once the file's byte K would be sent
  /rate/B/NAME    as /files/NAME, the body sent at B bytes a second (a tenth of it every 100 ms)
"""
import http.server
import os
import re
import socketserver
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        step = max(1, self.rate // 10 if getattr(self, "rate", None) else len(body))
        for at in range(0, len(body), step):
            if at:
                time.sleep(0.1)
            self.wfile.write(body[at:at + step])
            self.wfile.flush()
        self.close_connection = True

    def do_GET(self):
        range_header = self.headers.get("Range")
        with open(LOG, "a") as log:
            log.write("%s %s\n" % (self.path, range_header or "-"))
        redirect = re.match(r"^/to-http/(\d+)/([A-Za-z0-9_.-]+)$", self.path)
        if redirect:
            port, name = redirect.groups()
            return self.reply(302, b"", [("Location", "http://127.0.0.1:%s/files/%s" % (port, name))])
        chain = re.match(r"^/redirect/(\d+)/([A-Za-z0-9_.-]+)$", self.path)
        if chain:
            hops, name = int(chain.group(1)), chain.group(2)
            target = "/redirect/%d/%s" % (hops - 1, name) if hops > 0 else "/files/%s" % name
            return self.reply(302, b"", [("Location", target)])
        status = re.match(r"^/status/(\d+)$", self.path)
        if status:
            return self.reply(int(status.group(1)), b"status")
        cut_at = None
        cut = re.match(r"^/cut/(\d+)(/[A-Za-z0-9_.-]+)$", self.path)
        if cut:
            cut_at = int(cut.group(1))
            self.path = "/files" + cut.group(2)
        self.rate = None
        rate = re.match(r"^/rate/(\d+)(/[A-Za-z0-9_.-]+)$", self.path)
        if rate:
            self.rate = int(rate.group(1))
            self.path = "/files" + rate.group(2)
        match = re.match(r"^/(files|full|long|slow)/([A-Za-z0-9_.-]+)$", self.path)
        if not match:
            return self.reply(404, b"no")
        kind, name = match.groups()
        path = os.path.join(ROOT, name)
        if not os.path.isfile(path):
            return self.reply(404, b"no")
        data = open(path, "rb").read()
        if kind == "slow":
            time.sleep(5)
            kind = "files"
        if kind == "long":
            return self.reply(200, data + b"\x55" * 100)
        r = re.match(r"^bytes=(\d+)-(\d*)$", range_header or "")
        if kind == "files" and r and int(r.group(1)) < len(data):
            start = int(r.group(1))
            end = min(int(r.group(2)), len(data) - 1) if r.group(2) else len(data) - 1
            if end < start:
                return self.reply(416, b"")
            extra = [("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))]
            if cut_at is not None and start < cut_at <= end:
                return self.reply_cut(206, data[start:end + 1], cut_at - start, extra)
            return self.reply(206, data[start:end + 1], extra)
        return self.reply(200, data)

    def reply_cut(self, status, body, keep, extra):
        """Announces the whole body, sends its first `keep` bytes and drops the connection."""
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body[:keep])
        self.wfile.flush()
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up early (a body over their cap, a time-out) are part of the tests.
        pass


def main():
    global ROOT, LOG
    cert, key, ROOT, LOG = sys.argv[1:5]
    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % port, flush=True)
    # Serves until the test closes the pipe (or goes away).
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
