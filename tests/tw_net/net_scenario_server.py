#!/usr/bin/python3
"""Scenario server for the network tests: raw HTTP/1.1 replies chosen by the request path.

Listens on 127.0.0.1 (two ports, so that a redirect can change the origin) and on ::1 when the
machine has it, prints "PORTS <a> <b> <v6 or 0>" on one line and serves until its parent goes
away, it is told to stop, or LIFETIME seconds have passed. Every request is answered on its own
connection and the connection is closed afterwards.

With "--tls CERT KEY" every connection is TLS (1.2 at most, so that sessions are resumed by id
as the client does): replies end with close_notify, except /close-abrupt, which ends a body
without length by closing the socket, and /reused tells whether the session was resumed.
"""
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
import zlib

LIFETIME = float(os.environ.get("NET_SCENARIO_LIFETIME", "300"))
PORTS = {}
MARKS = [0]
MARKS_LOCK = threading.Lock()
TLS = None
SCHEME = "http"


def pattern(start, count):
    return bytes((i % 251) for i in range(start, start + count))


def head(status, lines):
    return ("HTTP/1.1 %s\r\n" % status + "".join(l + "\r\n" for l in lines) + "\r\n").encode()


def png(width, height, shade, cut=False):
    """A grey PNG; cut leaves out the IEND chunk, as a transfer broken off before its end."""
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data +
                (zlib.crc32(kind + data) & 0xFFFFFFFF).to_bytes(4, "big"))
    rows = b"".join(b"\0" + bytes([shade]) * width for _ in range(height))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", width.to_bytes(4, "big") + height.to_bytes(4, "big") +
                                            bytes([8, 0, 0, 0, 0]))
    out += chunk(b"IDAT", zlib.compress(rows))
    return out if cut else out + chunk(b"IEND", b"")


def chunked(data, piece):
    out = b""
    for i in range(0, len(data), piece):
        part = data[i:i + piece]
        out += b"%x\r\n" % len(part) + part + b"\r\n"
    return out + b"0\r\nX-Trailer: 1\r\n\r\n"


class Handler(socketserver.BaseRequestHandler):
    def read_request(self):
        sock = self.request
        sock.settimeout(10)
        data = b""
        while b"\r\n\r\n" not in data:
            got = sock.recv(65536)
            if not got:
                return None, None
            data += got
        head_bytes, body = data.split(b"\r\n\r\n", 1)
        length = 0
        for line in head_bytes.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(body) < length:
            got = sock.recv(65536)
            if not got:
                break
            body += got
        return head_bytes, body[:length]

    def handle(self):
        self.abrupt = False
        try:
            if TLS:
                self.request.settimeout(10)
                self.request = TLS.wrap_socket(self.request, server_side=True)
            self.serve()
            if TLS and not self.abrupt:
                self.request.unwrap()
        except (OSError, ValueError):
            pass
        finally:
            if TLS:
                self.request.close()

    def send(self, data):
        self.request.sendall(data)

    def serve(self):
        req_head, req_body = self.read_request()
        if req_head is None:
            return
        request_line = req_head.split(b"\r\n", 1)[0].decode("latin-1")
        method, target = request_line.split(" ")[0:2]
        path, _, query = target.partition("?")
        params = dict(p.split("=", 1) for p in query.split("&") if "=" in p)
        parts = path.strip("/").split("/")
        name = parts[0]
        if name == "echo":
            body = req_head + b"\r\n\r\n" + req_body
            self.send(head("200 OK", ["Content-Length: %d" % len(body), "Content-Type: text/plain"]) + body)
        elif name == "len":
            n = int(parts[1])
            self.send(head("200 OK", ["Content-Length: %d" % n, "Content-Type: application/octet-stream"]))
            block = pattern(0, 251 * 4096)
            sent = 0
            while sent < n:
                # The pattern repeats every 251 bytes, so whole blocks keep it going.
                take = min(n - sent, len(block))
                self.send(block[:take])
                sent += take
        elif name == "len-extra":
            self.send(head("200 OK", ["Content-Length: 3"]) + b"abcdefghij")
        elif name == "chunked":
            self.send(head("200 OK", ["Transfer-Encoding: chunked"]) +
                      b"4;name=value\r\nWiki\r\n5;ext\r\npedia\r\n0\r\n\r\n")
        elif name == "chunked-upper":
            self.send(head("200 OK", ["transfer-encoding: CHUNKED", "Content-Length: 2"]) +
                      b"4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n")
        elif name == "chunked-trunc":
            self.send(head("200 OK", ["Transfer-Encoding: chunked"]) + b"4\r\nWiki\r\na\r\nabc")
        elif name == "chunked-big":
            n = int(parts[1])
            self.send(head("200 OK", ["Transfer-Encoding: chunked"]) + chunked(pattern(0, n), 1000))
        elif name == "close":
            self.send(head("200 OK", ["Content-Type: text/plain"]) + b"close-delimited body")
        elif name == "close-abrupt":
            self.send(head("200 OK", ["Content-Type: text/plain"]) + b"cut without close_notify")
            self.abrupt = True
        elif name == "reused":
            body = b"1" if self.request.session_reused else b"0"
            self.send(head("200 OK", ["Content-Length: 1"]) + body)
        elif name == "zero":
            self.send(head("200 OK", ["Content-Length: 0"]))
            time.sleep(3)
        elif name == "bighead":
            self.send(b"HTTP/1.1 200 OK\r\n" + b"".join(b"X-Pad-%05d: %s\r\n" % (i, b"a" * 90) for i in range(800)))
            time.sleep(2)
        elif name == "stall":
            self.send(head("200 OK", ["Content-Length: 100"]) + b"0123456789")
            time.sleep(float(params.get("s", "5")))
        elif name == "trickle":
            # A byte every 100 ms: each read is quick, the whole body is not.
            self.send(head("200 OK", ["Content-Length: 100"]))
            for _ in range(100):
                self.send(b"x")
                time.sleep(0.1)
        elif name == "redir":
            code, n = int(parts[1]), int(parts[2])
            if n > 0:
                self.send(head("%d Moved" % code, ["Location: /redir/%d/%d" % (code, n - 1), "Content-Length: 0"]))
            else:
                body = req_head + b"\r\n\r\n" + req_body
                self.send(head("200 OK", ["Content-Length: %d" % len(body)]) + body)
        elif name == "lower-location":
            self.send(head("302 Found", ["location:    /len/5", "content-length: 0"]))
        elif name == "fake-location":
            self.send(head("302 Found", ["X-Original-Location: /len/7", "Content-Length: 0"]))
        elif name == "cross":
            self.send(head("307 Temporary Redirect", ["Location: %s://127.0.0.1:%d/echo" % (SCHEME, PORTS["b"]), "Content-Length: 0"]))
        elif name == "same":
            self.send(head("307 Temporary Redirect", ["Location: /echo", "Content-Length: 0"]))
        elif name == "to-http":
            self.send(head("302 Found", ["Location: ftp://127.0.0.1:%d/echo" % PORTS["a"], "Content-Length: 0"]))
        elif name == "range":
            start = int(params.get("start", "0"))
            code = int(params.get("code", "206"))
            if code == 206:
                self.send(head("206 Partial Content", ["Content-Range: bytes %d-%d/%d" % (start, start + 999, start + 1000),
                                                        "Content-Length: 1000"]) + pattern(start, 1000))
            else:
                self.send(head("200 OK", ["Content-Length: 2000"]) + pattern(0, 2000))
        elif name == "notfound":
            self.send(head("404 Not Found", ["Content-Length: 9"]) + b"not found")
        elif name == "cut":
            self.send(head("200 OK", ["Content-Length: 1000"]) + pattern(0, 500))
        elif name == "cut-at-cap":
            self.send(head("200 OK", ["Content-Length: %d" % (256 << 20)]) + pattern(0, 500))
        elif name == "two-lengths":
            self.send(head("200 OK", ["Content-Length: 3", "Content-Length: 10"]) + b"0123456789")
        elif name == "nolength":
            self.send(head("200 OK", []) + pattern(0, 500))
        elif name == "setcookie":
            self.send(head("302 Found", ["Set-Cookie: sid=abc; Path=/", "Set-Cookie: evil=1; Domain=example.org",
                                         "Location: /echo", "Content-Length: 0"]))
        elif name == "head-len":
            self.send(head("200 OK", ["Content-Length: 50"]))
            time.sleep(2)
        elif name == "nocontent":
            self.send(head("204 No Content", []))
            time.sleep(2)
        elif name == "png":
            # /png/<width>/<height>[?cut=1&shade=N]: a real image for the drop tests.
            body = png(int(parts[1]), int(parts[2]), int(params.get("shade", "128")), params.get("cut") == "1")
            self.send(head("200 OK", ["Content-Length: %d" % len(body), "Content-Type: image/png"]) + body)
        elif name == "page":
            body = b"<html><body><p>not an image</p></body></html>"
            self.send(head("200 OK", ["Content-Length: %d" % len(body), "Content-Type: text/html"]) + body)
        elif name == "mark":
            # Counts requests that must never arrive; /marks tells how many did.
            with MARKS_LOCK:
                MARKS[0] += 1
            body = png(2, 2, 1)
            self.send(head("200 OK", ["Content-Length: %d" % len(body), "Content-Type: image/png"]) + body)
        elif name == "marks":
            with MARKS_LOCK:
                body = str(MARKS[0]).encode()
            self.send(head("200 OK", ["Content-Length: %d" % len(body)]) + body)
        elif name == "to-b-mark":
            self.send(head("302 Found", ["Location: http://127.0.0.1:%d/mark" % PORTS["b"], "Content-Length: 0"]))
        elif name == "forever":
            # A body without length whose bytes never stop coming, one every 100 ms.
            self.send(head("200 OK", ["Content-Type: image/png"]) + b"\x89PNG\r\n\x1a\n")
            while True:
                self.send(b"x")
                time.sleep(0.1)
        elif name == "huge":
            # A body without length of 100 MiB.
            self.send(head("200 OK", ["Content-Type: image/png"]))
            block = b"\x89PNG\r\n\x1a\n" + bytes(65536 - 8)
            for _ in range(1600):
                self.send(block)
        elif name == "quit":
            self.send(head("200 OK", ["Content-Length: 0"]))
            threading.Thread(target=lambda: os._exit(0), daemon=True).start()
        else:
            self.send(head("404 Not Found", ["Content-Length: 0"]))


class Server4(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class Server6(Server4):
    address_family = socket.AF_INET6


def watchdog(parent):
    start = time.time()
    while True:
        time.sleep(0.2)
        if os.getppid() != parent or time.time() - start > LIFETIME:
            os._exit(0)


def main():
    global TLS, SCHEME
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        TLS = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        TLS.maximum_version = ssl.TLSVersion.TLSv1_2
        TLS.load_cert_chain(sys.argv[2], sys.argv[3])
        SCHEME = "https"
    parent = os.getppid()
    threading.Thread(target=watchdog, args=(parent,), daemon=True).start()
    servers = [Server4(("127.0.0.1", 0), Handler), Server4(("127.0.0.1", 0), Handler)]
    PORTS["a"] = servers[0].server_address[1]
    PORTS["b"] = servers[1].server_address[1]
    v6 = 0
    try:
        s6 = Server6(("::1", 0), Handler)
        servers.append(s6)
        v6 = s6.server_address[1]
    except OSError:
        pass
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    sys.stdout.write("PORTS %d %d %d\n" % (PORTS["a"], PORTS["b"], v6))
    sys.stdout.flush()
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
