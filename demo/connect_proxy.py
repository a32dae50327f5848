#!/usr/bin/env python3
"""CONNECT proxy for the demo: sends the installer's HTTPS for the test hosts to a local server.

Usage: connect_proxy.py LIFETIME_SECONDS UPSTREAM_PORT HOST...

Listens on 127.0.0.1 on a free port and prints that port as one line on standard output.
"CONNECT <HOST>:443" for one of the named hosts is tunnelled to 127.0.0.1:UPSTREAM_PORT;
anything else gets 403. One line per request goes to standard error. The process ends on
SIGTERM or SIGINT, and by itself once LIFETIME_SECONDS have passed.
"""

import os
import selectors
import signal
import socket
import socketserver
import sys
import threading
import time

BLOCK = 65536


def relay(client, upstream):
    """Copies bytes both ways until both directions have ended."""
    selector = selectors.DefaultSelector()
    peers = {client: upstream, upstream: client}
    for sock in peers:
        selector.register(sock, selectors.EVENT_READ)
    open_directions = 2
    try:
        while open_directions > 0:
            for key, _ in selector.select():
                source = key.fileobj
                block = source.recv(BLOCK)
                if block:
                    peers[source].sendall(block)
                    continue
                selector.unregister(source)
                open_directions -= 1
                peers[source].shutdown(socket.SHUT_WR)
    except OSError:
        pass
    finally:
        selector.close()
        client.close()
        upstream.close()


class ProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            block = self.request.recv(4096)
            if not block or len(head) > 65536:
                return
            head += block
        head, rest = head.split(b"\r\n\r\n", 1)
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = request_line.split(" ")
        method, target = (parts[0], parts[1]) if len(parts) >= 2 else (request_line, "")
        host, _, port = target.rpartition(":")
        allowed = method == "CONNECT" and host in self.server.hosts and port == "443"
        sys.stderr.write(f"proxy: {request_line} -> {'127.0.0.1:%d' % self.server.upstream_port if allowed else '403'}\n")
        if not allowed:
            self.request.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", self.server.upstream_port))
        except OSError:
            self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if rest:
            upstream.sendall(rest)
        relay(self.request, upstream)


class ProxyServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, upstream_port, hosts):
        super().__init__(("127.0.0.1", 0), ProxyHandler)
        self.upstream_port = upstream_port
        self.hosts = set(hosts)

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-tunnel


def main():
    if len(sys.argv) < 4:
        sys.stderr.write(__doc__)
        sys.exit(2)
    lifetime, upstream_port, hosts = float(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    for signal_number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signal_number, lambda *_: os._exit(0))
    server = ProxyServer(upstream_port, hosts)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write(f"{server.server_address[1]}\n")
    sys.stdout.flush()
    time.sleep(lifetime)
    sys.stderr.write("proxy: lifetime over\n")
    os._exit(0)


if __name__ == "__main__":
    main()
