#!/usr/bin/env python3
"""A timestamp authority on 127.0.0.1 for the signing fixtures.

RFC 3161 requests (application/timestamp-query) are answered by `openssl ts
-reply`; the older Authenticode requests (a base64 PKCS #7 ContentInfo
holding the signature to stamp) by `openssl cms -sign` over that signature,
whose signer info becomes a PKCS #9 countersignature. Both run under faketime
at the time given, so that a stamp can fall inside the validity of a
certificate that has long expired.

The URL path names the authority: /NAME signs with DIR/NAME.crt,
DIR/NAME.key and DIR/NAME-chain.pem. The first line on standard output is the
port. The server stops by itself after the number of requests given, or
once no request has come for the idle time.
"""
import argparse
import base64
import http.server
import os
import subprocess
import sys
import tempfile


def der_element(data, pos):
    """Tag, start and end of the contents of the DER element at pos."""
    tag = data[pos]
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    if pos + length > len(data):
        raise ValueError("element runs past the end")
    return tag, pos, pos + length


def signature_to_stamp(request):
    """The signature inside an Authenticode timestamp request:
    SEQUENCE { type, SEQUENCE { contentType, [0] { OCTET STRING } } }."""
    _, start, _ = der_element(request, 0)
    _, _, type_end = der_element(request, start)
    _, content_start, _ = der_element(request, type_end)
    _, _, oid_end = der_element(request, content_start)
    _, explicit_start, _ = der_element(request, oid_end)
    tag, blob_start, blob_end = der_element(request, explicit_start)
    if tag != 0x04:
        raise ValueError("no signature in the request")
    return request[blob_start:blob_end]


class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        name = self.path.strip("/")
        try:
            if not name.replace("-", "").isalnum():
                raise ValueError("bad authority name")
            if self.headers.get("Content-Type") == "application/timestamp-query":
                reply, kind = self.server.rfc3161(name, body), "application/timestamp-reply"
            else:
                stamp = self.server.authenticode(name, base64.b64decode(body))
                reply, kind = base64.b64encode(stamp), "application/octet-stream"
        except (ValueError, IndexError, subprocess.CalledProcessError) as error:
            print(f"tsa: {error}", file=sys.stderr)
            self.send_error(400)
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


class Server(http.server.HTTPServer):
    def __init__(self, folder, stamp_time, idle):
        super().__init__(("127.0.0.1", 0), Authority)
        self.folder = folder
        self.stamp_time = stamp_time
        self.timeout = idle
        self.timed_out = False

    def handle_timeout(self):
        self.timed_out = True

    def run(self, *command):
        return subprocess.run(["faketime", self.stamp_time, *command], check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout

    def files(self, name):
        base = os.path.join(self.folder, name)
        return base + ".crt", base + ".key", base + "-chain.pem"

    def rfc3161(self, name, query):
        cert, key, chain = self.files(name)
        with tempfile.TemporaryDirectory() as work:
            query_file = os.path.join(work, "query.tsq")
            with open(query_file, "wb") as f:
                f.write(query)
            return self.run("openssl", "ts", "-reply", "-config", os.path.join(self.folder, "ts.cnf"),
                            "-section", "tsa_config", "-queryfile", query_file, "-signer", cert,
                            "-inkey", key, "-chain", chain, "-out", "/dev/stdout")

    def authenticode(self, name, request):
        cert, key, chain = self.files(name)
        with tempfile.TemporaryDirectory() as work:
            blob = os.path.join(work, "signature.bin")
            with open(blob, "wb") as f:
                f.write(signature_to_stamp(request))
            return self.run("openssl", "cms", "-sign", "-binary", "-nodetach", "-nosmimecap",
                            "-md", "sha256", "-in", blob, "-signer", cert, "-inkey", key,
                            "-certfile", chain, "-outform", "DER")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--time", required=True, help="the stamps' time, as faketime reads it")
    parser.add_argument("--requests", type=int, required=True)
    parser.add_argument("--idle", type=float, default=60)
    args = parser.parse_args()
    server = Server(args.dir, args.time, args.idle)
    print(server.server_address[1], flush=True)
    served = 0
    while served < args.requests and not server.timed_out:
        server.handle_request()
        served += 0 if server.timed_out else 1
    server.server_close()


if __name__ == "__main__":
    main()
