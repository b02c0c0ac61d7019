#!/usr/bin/python3
"""Bundle server of the updater tests: https on 127.0.0.1 (TLS 1.2, the tests' certificate),
files from ROOT, each request logged as one line "PATH RANGE" (RANGE "-" when absent) to LOG.

  update_server.py CERT KEY ROOT LOG      prints "PORT <n>" and serves until stdin closes

Paths:
  /files/NAME     honours "Range: bytes=N-" with 206 and Content-Range
  /full/NAME      always 200 with the whole file
  /long/NAME      200 with the file followed by 100 more bytes
  /to-http/P/NAME 302 to http://127.0.0.1:P/files/NAME
"""
import http.server
import os
import re
import socketserver
import ssl
import sys
import threading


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
        self.wfile.write(body)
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
        match = re.match(r"^/(files|full|long)/([A-Za-z0-9_.-]+)$", self.path)
        if not match:
            return self.reply(404, b"no")
        kind, name = match.groups()
        path = os.path.join(ROOT, name)
        if not os.path.isfile(path):
            return self.reply(404, b"no")
        data = open(path, "rb").read()
        if kind == "long":
            return self.reply(200, data + b"\x55" * 100)
        r = re.match(r"^bytes=(\d+)-$", range_header or "")
        if kind == "files" and r and int(r.group(1)) < len(data):
            start = int(r.group(1))
            return self.reply(206, data[start:], [("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))])
        return self.reply(200, data)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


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
