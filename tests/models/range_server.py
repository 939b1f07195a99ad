#!/usr/bin/env python3
"""A small HTTP file server for the download tests, on 127.0.0.1 only.

Serves the files below --root by their path and honours "Range: bytes=N-",
so that curl can resume. Every request is noted in --request-log as
"<path> <range header or ->". --chunk-delay slows the body down (seconds per
64 KiB) so that a test can cancel a running download. The chosen port is
written to --port-file once the server listens.
"""
import argparse
import http.server
import os
import re
import time


def make_handler(root, chunk_delay, request_log):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            range_header = self.headers.get("Range")
            with open(request_log, "a") as log:
                log.write(f"{self.path} {range_header or '-'}\n")
            path = os.path.normpath(os.path.join(root, self.path.lstrip("/")))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                self.send_error(404)
                return
            size = os.path.getsize(path)
            start = 0
            match = re.fullmatch(r"bytes=(\d+)-", range_header or "")
            if match:
                start = int(match.group(1))
                if start >= size:
                    self.send_response(416)
                    self.send_header("Content-Range", f"bytes */{size}")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
            else:
                self.send_response(200)
            self.send_header("Content-Length", str(size - start))
            self.end_headers()
            with open(path, "rb") as body:
                body.seek(start)
                while chunk := body.read(65536):
                    self.wfile.write(chunk)
                    if chunk_delay:
                        time.sleep(chunk_delay)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--request-log", required=True)
    parser.add_argument("--chunk-delay", type=float, default=0.0)
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), make_handler(root, args.chunk_delay, args.request_log))
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as port_file:
        port_file.write(str(server.server_address[1]))
    os.rename(temporary, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
