#!/usr/bin/env python3
"""A loopback server for the fetcher's cancellation tests that stalls a request in one phase and stays there.

    stall_server.py dns ADDRESS        a name server on ADDRESS, port 53 (UDP), that never answers
    stall_server.py connect            a listening socket whose queue is full: a connect never completes
    stall_server.py handshake          accepts the connection and never starts TLS
    stall_server.py headers CERT KEY   completes TLS, reads the request and never answers
    stall_server.py body CERT KEY      answers 200 with 100000 bytes announced, sends 1000 of them and stops
    stall_server.py trickle CERT KEY   answers 200 with 100000 bytes announced and sends one byte every 0.3 s

It prints the port it listens on, then the line "reached" each time a client has arrived in the phase, and serves
until it is ended."""
import socket
import ssl
import sys
import threading
import time


def say(text):
    print(text, flush=True)


def hold(connection):
    try:
        while connection.recv(4096):
            pass
    except OSError:
        pass


def read_request(connection):
    request = b""
    while b"\r\n\r\n" not in request:
        piece = connection.recv(4096)
        if not piece:
            return False
        request += piece
    return True


def serve_tls(phase, raw, context):
    try:
        connection = context.wrap_socket(raw, server_side=True)
        if not read_request(connection):
            return
        if phase == "headers":
            say("reached")
            hold(connection)
            return
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n")
        if phase == "body":
            connection.sendall(b"x" * 1000)
            say("reached")
            hold(connection)
            return
        say("reached")
        while True:
            connection.sendall(b"x")
            time.sleep(0.3)
    except OSError:
        pass


def main():
    phase = sys.argv[1]

    if phase == "dns":
        server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        server.bind((sys.argv[2], 53))
        say(53)
        while True:
            server.recvfrom(4096)
            say("reached")

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    port = listener.getsockname()[1]

    if phase == "connect":
        # A queue of length 0 holds one connection that is never accepted; later connection requests are dropped.
        listener.listen(0)
        filler = socket.create_connection(("127.0.0.1", port))
        say(port)
        say("reached")
        while True:
            time.sleep(60)
        filler.close()

    listener.listen(8)
    context = None
    if phase != "handshake":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    say(port)

    while True:
        raw, _ = listener.accept()
        if phase == "handshake":
            say("reached")
            threading.Thread(target=hold, args=(raw,), daemon=True).start()
        else:
            threading.Thread(target=serve_tls, args=(phase, raw, context), daemon=True).start()


if __name__ == "__main__":
    main()
