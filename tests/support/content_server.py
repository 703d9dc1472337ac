#!/usr/bin/env python3
"""A local HTTPS server for tests: serves a release directory on 127.0.0.1 only, logs every
request as one JSON line, and applies fault rules read from a JSON file on every request.
Routes: "/content/protected-v1.json", "/assets/<sha256>", and "/v1/software?path=app/qt/macos/<file>"
(the file at that path below the root). With --second-log it also listens on 127.0.0.2, where it
only logs what arrives and answers 404, so a test sees any attempt to reach that host.

Rules file: {"rules": [{"path": "/assets/..." or "*", or "prefix": "/assets/", ...}]}; the first
rule whose path or prefix matches applies. Knobs: "status" (answer with it), "location" (302 to it), "delayMs" (before answering),
"stallMs" (say nothing for that long, then hang up), "bodyBytes" (a body of that many bytes),
"slowBody" {"chunk": bytes, "intervalMs": ms}, "cookie" (a Set-Cookie header).
"""
import argparse
import ctypes
import http.server
import json
import os
import signal
import ssl
import sys
import threading
import time
import urllib.parse

log_lock = threading.Lock()


def load_rules(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f).get("rules", [])
    except (OSError, ValueError):
        return []


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "TamselTestService/1"

    def log_message(self, *args):
        pass

    def record(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        entry = {"method": self.command, "path": self.path, "headers": {k: v for k, v in self.headers.items()},
                 "body": body}
        with log_lock, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def rule(self):
        for rule in load_rules(self.server.rules_path):
            prefix = rule.get("prefix")
            if rule.get("path") in ("*", self.path) or (prefix and self.path.startswith(prefix)):
                return rule
        return {}

    def send_body(self, status, body, rule, content_type="application/octet-stream"):
        self.send_response(status)
        if rule.get("cookie"):
            self.send_header("Set-Cookie", rule["cookie"])
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status == 204:
            return
        slow = rule.get("slowBody")
        if not slow:
            self.wfile.write(body)
            return
        chunk = max(1, int(slow.get("chunk", 1024)))
        for at in range(0, len(body), chunk):
            self.wfile.write(body[at:at + chunk])
            self.wfile.flush()
            time.sleep(slow.get("intervalMs", 100) / 1000.0)

    def do_GET(self):
        self.record()
        if self.server.log_only:
            self.send_body(404, json.dumps({"status": 404}).encode(), {}, "application/json")
            return
        rule = self.rule()
        if rule.get("delayMs"):
            time.sleep(rule["delayMs"] / 1000.0)
        if rule.get("stallMs"):
            time.sleep(rule["stallMs"] / 1000.0)
            self.close_connection = True
            return
        if rule.get("location"):
            self.send_response(302)
            self.send_header("Location", rule["location"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if rule.get("status"):
            status = int(rule["status"])
            self.send_body(status, b"" if status == 204 else json.dumps({"status": status}).encode(), rule,
                           "application/json")
            return
        if "bodyBytes" in rule:
            self.send_body(200, b"x" * int(rule["bodyBytes"]), rule)
            return
        relative = self.path.lstrip("/")
        parts = relative.split("/")
        allowed = (relative == "content/protected-v1.json"
                   or (len(parts) == 2 and parts[0] == "assets" and len(parts[1]) == 64))
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/v1/software":
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            wanted = query.get("path", [])
            relative = wanted[0] if len(query) == 1 and len(wanted) == 1 else ""
            parts = relative.split("/")
            allowed = (relative.startswith("app/qt/macos/") and ".." not in parts and "" not in parts)
        target = os.path.join(self.server.root, *parts)
        if not allowed or not os.path.isfile(target):
            self.send_body(404, json.dumps({"status": 404}).encode(), rule, "application/json")
            return
        with open(target, "rb") as f:
            self.send_body(200, f.read(), rule)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def get_request(self):
        connection, address = super().get_request()
        # The handshake runs in the request's own thread, so a silent client blocks nobody.
        return self.context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address


def end_with_the_test():
    """A test that crashes or is killed never reaches its cleanup; without this its server would
    keep 127.0.0.1:443, and every later test of the run would find the port taken and skip."""
    PR_SET_PDEATHSIG = 1
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except (OSError, AttributeError):
        return
    if os.getppid() == 1:  # the test was already gone before the call
        sys.exit(0)


def main():
    end_with_the_test()
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--second-log")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    try:
        server = Server(("127.0.0.1", args.port), Handler)
    except OSError as error:
        print("bind-failed: %s" % error, flush=True)
        return 3
    server.context = context
    server.root = args.root
    server.log_path = args.log
    server.rules_path = args.rules
    server.log_only = False
    if args.second_log:
        try:
            second = Server(("127.0.0.2", args.port), Handler)
        except OSError as error:
            print("bind-failed: %s" % error, flush=True)
            return 3
        second.context = context
        second.log_path = args.second_log
        second.rules_path = args.rules
        second.log_only = True
        threading.Thread(target=second.serve_forever, daemon=True).start()
    print("ready", flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
