#!/usr/bin/env python3
"""A throw-away HTTPS update server for tests, on 127.0.0.1.

    update_server.py DIR

makes DIR/ca.pem (a fresh CA), DIR/other-ca.pem (a CA nobody trusts), certificates for
127.0.0.1/localhost ("good"), for another host name ("wronghost") and one signed by the other CA
("untrusted"), then serves DIR/www on one port per certificate and prints one line:

    PORTS good=<port> wronghost=<port> untrusted=<port>

Beside the files of DIR/www it answers:
  /redirect?to=URL   302 to URL
  /nolength/NAME     the file NAME without a Content-Length (chunked)
  /slow/NAME         the file NAME at about 3 MiB/s
  /status/CODE       an empty answer with that status
Runs until killed. Every request is appended to DIR/requests.log.
"""
import http.server
import os
import ssl
import subprocess
import sys
import threading
import urllib.parse


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(d, name):
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.pem", "-days", "2", "-subj", f"/CN={name}")


def make_cert(d, name, ca, san):
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.csr", "-subj", f"/CN={name}")
    ext = f"{d}/{name}.ext"
    with open(ext, "w") as f:
        f.write(f"subjectAltName={san}\n")
    run("openssl", "x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/{ca}.pem", "-CAkey", f"{d}/{ca}.key",
        "-CAcreateserial", "-out", f"{d}/{name}.pem", "-days", "2", "-extfile", ext)


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        with open(os.path.join(self.server.base, "requests.log"), "a") as f:
            f.write(self.path + "\n")

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        if url.path == "/redirect":
            to = urllib.parse.parse_qs(url.query)["to"][0]
            self.send_response(302)
            self.send_header("Location", to)
            self.send_header("Content-Length", "0")
            self.end_headers()
            self.log_message("")
            return
        if url.path.startswith("/status/"):
            self.send_response(int(url.path[len("/status/"):]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            self.log_message("")
            return
        if url.path.startswith("/slow/"):
            # 64 KiB every 20 ms, with a length: a download a window can be seen following.
            import time
            with open(os.path.join(self.server.base, "www", url.path[len("/slow/"):]), "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            for i in range(0, len(data), 65536):
                self.wfile.write(data[i:i + 65536])
                self.wfile.flush()
                time.sleep(0.02)
            self.log_message("")
            return
        if url.path.startswith("/nolength/"):
            name = url.path[len("/nolength/"):]
            with open(os.path.join(self.server.base, "www", name), "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(data), 4096):
                chunk = data[i:i + 4096]
                self.wfile.write(b"%x\r\n" % len(chunk) + chunk + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            self.log_message("")
            return
        super().do_GET()


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # Probes hang up after the first byte of a body; that is not worth a traceback.
        pass


def serve(base, cert):
    httpd = Server(("127.0.0.1", 0), lambda *a, **k: Handler(*a, directory=os.path.join(base, "www"), **k))
    httpd.base = base
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(f"{base}/{cert}.pem", f"{base}/{cert}.key")
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd.server_address[1]


def main():
    base = os.path.abspath(sys.argv[1])
    os.makedirs(os.path.join(base, "www"), exist_ok=True)
    make_ca(base, "ca")
    make_ca(base, "other-ca")
    make_cert(base, "good", "ca", "IP:127.0.0.1,DNS:localhost")
    make_cert(base, "wronghost", "ca", "DNS:wrong.example")
    make_cert(base, "untrusted", "other-ca", "IP:127.0.0.1,DNS:localhost")
    ports = {name: serve(base, name) for name in ("good", "wronghost", "untrusted")}
    print("PORTS " + " ".join(f"{k}={v}" for k, v in ports.items()), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
