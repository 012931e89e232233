#!/usr/bin/env python3
"""A model hub stand-in for the download tests, on loopback only.

Serves the files under --root at the same paths (the tree is laid out as a hub
serves it: <repo>/resolve/<revision>/<path>), with byte ranges ("bytes=N-" gives
206 and Content-Range, a start past the end gives 416), and plays scripted faults
per path. It logs every request as one JSON line and exits by itself after
--idle seconds without a request or --lifetime seconds in all.

Script (JSON): {"/<url path>": [fault, ...]}; each request to that path takes the
next fault, and once they are used up the path is served normally. A fault is one of
  {"status": 503}                   answer with that status
  {"cut": N}                        send N bytes of the body, then drop the connection
  {"stall": S, "after": N}          send N bytes, then go silent for S seconds
  {"corrupt": true}                 flip the first byte of the body
  {"redirect": true}                302 to the same file under /cdn (served there too)
  {"ignoreRange": true}             answer 200 with the whole file, whatever the range
A fault with "times": K stands for K copies of itself.
"""

import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time

CDN_PREFIX = "/cdn"
MAX_STALL_SECONDS = 30.0


class Hub:
    def __init__(self, root, script, log_path):
        self.root = os.path.realpath(root)
        self.lock = threading.Lock()
        self.faults = {}
        for path, entries in script.items():
            queue = []
            for entry in entries:
                times = int(entry.get("times", 1))
                queue.extend([entry] * times)
            self.faults[path] = queue
        self.log = open(log_path, "a", encoding="utf-8") if log_path else None
        self.last_request = time.monotonic()

    def next_fault(self, path):
        with self.lock:
            self.last_request = time.monotonic()
            queue = self.faults.get(path)
            return queue.pop(0) if queue else None

    def record(self, entry):
        if self.log:
            with self.lock:
                self.log.write(json.dumps(entry) + "\n")
                self.log.flush()

    def file_for(self, url_path):
        relative = url_path[len(CDN_PREFIX):] if url_path.startswith(CDN_PREFIX + "/") else url_path
        candidate = os.path.realpath(os.path.join(self.root, relative.lstrip("/")))
        if not candidate.startswith(self.root + os.sep) or not os.path.isfile(candidate):
            return None
        return candidate


def make_handler(hub):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send_status_only(self, status, extra=None):
            self.send_response(status)
            for key, value in (extra or {}).items():
                self.send_header(key, value)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True

        def do_GET(self):
            from urllib.parse import unquote, urlsplit
            path = unquote(urlsplit(self.path).path)
            range_header = self.headers.get("Range")
            fault = hub.next_fault(path) or {}
            entry = {"path": path, "range": range_header, "fault": fault}

            if "status" in fault:
                entry["status"] = fault["status"]
                hub.record(entry)
                self.send_status_only(int(fault["status"]))
                return
            if fault.get("redirect"):
                entry["status"] = 302
                hub.record(entry)
                self.send_status_only(302, {"Location": CDN_PREFIX + self.path})
                return

            file_path = hub.file_for(path)
            if file_path is None:
                entry["status"] = 404
                hub.record(entry)
                self.send_status_only(404)
                return
            size = os.path.getsize(file_path)
            start = 0
            if range_header and not fault.get("ignoreRange"):
                if not (range_header.startswith("bytes=") and range_header.endswith("-")):
                    entry["status"] = 400
                    hub.record(entry)
                    self.send_status_only(400)
                    return
                start = int(range_header[len("bytes="):-1])
                if start >= size:
                    entry["status"] = 416
                    hub.record(entry)
                    self.send_status_only(416, {"Content-Range": "bytes */%d" % size})
                    return
            status = 206 if (range_header and not fault.get("ignoreRange")) else 200
            entry["status"] = status
            hub.record(entry)

            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size - start))
            if status == 206:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True

            with open(file_path, "rb") as handle:
                handle.seek(start)
                if "cut" in fault:
                    self.wfile.write(handle.read(int(fault["cut"])))
                elif "stall" in fault:
                    self.wfile.write(handle.read(int(fault.get("after", 0))))
                    self.wfile.flush()
                    time.sleep(min(float(fault["stall"]), MAX_STALL_SECONDS))
                elif fault.get("corrupt"):
                    first = bytearray(handle.read(1))
                    if first:
                        first[0] ^= 0xFF
                    self.wfile.write(bytes(first))
                    self.connection.sendfile(handle, offset=start + len(first))
                else:
                    self.connection.sendfile(handle, offset=start)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--script", help="JSON file of faults per path")
    parser.add_argument("--log", help="file that receives one JSON line per request")
    parser.add_argument("--cert", help="server certificate (PEM); serves HTTPS")
    parser.add_argument("--key", help="server private key (PEM)")
    parser.add_argument("--idle", type=float, default=30.0)
    parser.add_argument("--lifetime", type=float, default=300.0)
    args = parser.parse_args()

    script = {}
    if args.script:
        with open(args.script, encoding="utf-8") as handle:
            script = json.load(handle)
    hub = Hub(args.root, script, args.log)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(hub))
    server.daemon_threads = True
    scheme = "http"
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        scheme = "https"

    started = time.monotonic()

    def watchdog():
        while True:
            time.sleep(0.2)
            now = time.monotonic()
            if now - hub.last_request > args.idle or now - started > args.lifetime:
                server.shutdown()
                return

    threading.Thread(target=watchdog, daemon=True).start()
    print("%s://127.0.0.1:%d" % (scheme, server.server_address[1]), flush=True)
    server.serve_forever(poll_interval=0.1)
    server.server_close()


if __name__ == "__main__":
    sys.exit(main())
