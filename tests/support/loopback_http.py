"""A small HTTP server on a loopback port, run on threads of the test itself: the stand-in
for outside web servers in the tests of outbound requests."""
import http.server
import threading


class LoopbackServer:
    """Serves `handler(request)` on 127.0.0.1 (on `port`, or a free one); `request` is the
    BaseHTTPRequestHandler. Keeps every request path it received in `paths`."""

    def __init__(self, handler, protocol="HTTP/1.0", port=0):
        outer = self
        self.paths = []
        self.stopping = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = protocol

            def handle_one(self):
                outer.paths.append(self.path)
                try:
                    handler(self)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            do_GET = do_POST = do_PUT = do_DELETE = handle_one

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.origin = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.stopping.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def answer(request, status, body=b"", headers=(), content_length=True):
    request.send_response(status)
    for name, value in headers:
        request.send_header(name, value)
    if content_length:
        request.send_header("Content-Length", str(len(body)))
    request.end_headers()
    if body:
        request.wfile.write(body)


def closed_port():
    """A loopback port nothing listens on (it was free a moment ago)."""
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
