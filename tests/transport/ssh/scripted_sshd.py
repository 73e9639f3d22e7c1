#!/usr/bin/python3
"""A misbehaving SSH server for login tests, built on paramiko (Debian: python3-paramiko).

Usage: scripted_sshd.py MODE
  silent-login   finishes the key exchange, then never answers a login request
  prompts:N      offers only keyboard-interactive and asks N questions in one round

Listens on 127.0.0.1 on a free port, prints "PORT <n>" on a line of its own once it accepts, and
serves connections until it is killed or its standard input closes (so a test that dies cannot
leave it behind).
"""
import socket
import sys
import threading
import time

import paramiko


class Server(paramiko.ServerInterface):
    def __init__(self, mode):
        self.mode = mode

    def _stall_if_silent(self):
        if self.mode == "silent-login":
            time.sleep(3600)  # holds the transport's thread: no answer ever leaves

    def get_allowed_auths(self, username):
        self._stall_if_silent()
        return "keyboard-interactive"

    def check_auth_none(self, username):
        self._stall_if_silent()
        return paramiko.AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        count = int(self.mode.split(":", 1)[1])
        query = paramiko.InteractiveQuery("login", "answer everything")
        for i in range(count):
            query.add_prompt("Question %d: " % i, echo=False)
        return query

    def check_auth_interactive_response(self, responses):
        return paramiko.AUTH_FAILED


def serve(conn, mode, host_key):
    transport = paramiko.Transport(conn)
    transport.add_server_key(host_key)
    try:
        transport.start_server(server=Server(mode))
        while transport.is_active():
            time.sleep(0.2)
    except Exception:
        pass


def main():
    mode = sys.argv[1]
    host_key = paramiko.RSAKey.generate(2048)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    threading.Thread(target=lambda: (sys.stdin.read(), listener.close(), sys.exit(0)), daemon=True).start()
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=serve, args=(conn, mode, host_key), daemon=True).start()


if __name__ == "__main__":
    main()
