#!/usr/bin/python3
"""An SFTP server that lists names a download must never write outside its destination.

Usage: hostile_sftpd.py

The folder /trap lists ".", "..", "../evil", "a/b", "" and "ok.txt"; every name opens as a small
file whose content is its own name, and /trap/ok.txt reads "fine". Any password is accepted.
Prints "KEY <type> <base64>" and then "PORT <n>" once it listens on 127.0.0.1, and serves until
its standard input closes (so a test that dies cannot leave it behind).
"""
import os
import socket
import stat
import sys
import threading
import time

import paramiko

NAMES = [".", "..", "../evil", "a/b", "", "ok.txt"]


class Server(paramiko.ServerInterface):
    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, password):
        return paramiko.AUTH_SUCCESSFUL

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED


class Handle(paramiko.SFTPHandle):
    def __init__(self, data):
        super().__init__(0)
        self.data = data

    def read(self, offset, length):
        return self.data[offset:offset + length]

    def stat(self):
        return attrs("x", False, len(self.data))


def attrs(name, folder, size=0):
    a = paramiko.SFTPAttributes()
    a.filename = name
    a.st_mode = (stat.S_IFDIR | 0o755) if folder else (stat.S_IFREG | 0o644)
    a.st_size = size
    return a


class Sftp(paramiko.SFTPServerInterface):
    def canonicalize(self, path):
        return "/" + path.strip("/") if path not in ("", ".") else "/"

    def list_folder(self, path):
        if path.rstrip("/") == "/trap":
            return [attrs(n, n in (".", "..")) if n != "ok.txt" else attrs(n, False, 4) for n in NAMES]
        return [attrs("trap", True)]

    def stat(self, path):
        if path.rstrip("/") in ("", "/", "/trap"):
            return attrs(path, True)
        return attrs(path, False, 4)

    lstat = stat

    def open(self, path, flags, attr):
        return Handle(b"fine" if path.endswith("ok.txt") else path.encode())


def serve(conn, host_key):
    t = paramiko.Transport(conn)
    t.add_server_key(host_key)
    t.set_subsystem_handler("sftp", paramiko.SFTPServer, Sftp)
    try:
        t.start_server(server=Server())
        while t.is_active():
            time.sleep(0.2)
    except Exception:
        pass


def main():
    key = paramiko.Ed25519Key.from_private_key_file(sys.argv[1]) if len(sys.argv) > 1 else None
    if key is None:
        key = paramiko.RSAKey.generate(2048)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(5)
    print("KEY %s %s" % (key.get_name(), key.get_base64()), flush=True)
    print("PORT %d" % sock.getsockname()[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=serve, args=(conn, key), daemon=True).start()


if __name__ == "__main__":
    main()
