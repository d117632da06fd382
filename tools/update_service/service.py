#!/usr/bin/python3
"""A scripted update service for tests: checks the host's signed check
requests, answers them from a script, and serves package files.

    service.py --secret S [--script F] [--record R]

Listens on 127.0.0.1 (a free port, printed as "PORT <n>"). See README.md.
"""
import argparse
import base64
import hashlib
import hmac
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# The keys of a check request's body, in the order the host writes them.
BODY_KEYS = ["product_id", "hwid", "app_version", "os_info", "fp_parts", "channel", "current_version"]
MAX_SKEW = 300  # seconds a timestamp may be off

args = None
script = {}
record_lock = threading.Lock()
nonces = set()


def record(entry):
    if not args.record:
        return
    with record_lock, open(args.record, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def verdict(headers, body):
    """'ok', or why the request is refused: the signature over
    "timestamp.nonce.body", the three headers, and the body's keys in order."""
    ts, nonce, sig = (headers.get(h, "") for h in ("X-Lic-Timestamp", "X-Lic-Nonce", "X-Lic-Signature"))
    if not ts or not nonce or not sig:
        return "missing headers"
    if not ts.isdigit() or abs(int(ts) - time.time()) > MAX_SKEW:
        return "bad timestamp"
    if len(nonce) != 16 or any(c not in "0123456789abcdef" for c in nonce) or nonce in nonces:
        return "bad nonce"
    want = hmac.new(args.secret.encode(), f"{ts}.{nonce}.{body}".encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(want, sig):
        return "bad signature"
    try:
        obj = json.loads(body)  # keys keep the order they came in
    except ValueError:
        return "body is not JSON"
    if not isinstance(obj, dict) or list(obj) != BODY_KEYS:
        return "body keys out of order"
    if body != json.dumps(obj, ensure_ascii=False, separators=(",", ":")):
        return "body not written without spaces"
    nonces.add(nonce)
    return "ok"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def base(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def send(self, status, body, ctype="application/json", extra=None):
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
        v = verdict(self.headers, body) if self.path == "/api/v1/check-update" else "no such endpoint"
        record({"method": "POST", "path": self.path, "headers": dict(self.headers), "body": body, "verdict": v})
        if v == "no such endpoint":
            return self.send(404, '{"error":"not found"}')
        if v != "ok":
            return self.send(401, json.dumps({"error": v}))
        check = script.get("check", {"reply": {"has_update": False}})
        if check.get("delay_ms"):
            time.sleep(check["delay_ms"] / 1000)
        if "status" in check:
            return self.send(check["status"], json.dumps({"error": "scripted"}))
        if "redirect" in check:
            return self.send(302, "", extra={"Location": check["redirect"].replace("{base}", self.base())})
        if "raw" in check:
            return self.send(200, check["raw"])
        reply = json.dumps(check.get("reply", {}), ensure_ascii=False).replace("{base}", self.base())
        self.send(200, reply)

    def do_GET(self):
        record({"method": "GET", "path": self.path, "headers": dict(self.headers)})
        f = script.get("files", {}).get(self.path)
        if f is None:
            return self.send(404, "not found", "text/plain")
        if "redirect" in f:
            return self.send(302, "", extra={"Location": f["redirect"].replace("{base}", self.base())})
        if "path" in f:
            with open(f["path"], "rb") as src:
                data = src.read()
        elif "base64" in f:
            data = base64.b64decode(f["base64"])
        else:
            data = f.get("text", "").encode("utf-8")
        self.send(f.get("status", 200), data, "application/octet-stream")


def main():
    global args, script
    p = argparse.ArgumentParser()
    p.add_argument("--secret", required=True)
    p.add_argument("--script")
    p.add_argument("--record")
    args = p.parse_args()
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
