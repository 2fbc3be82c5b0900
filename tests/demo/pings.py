#!/usr/bin/env python3
"""Waits until a page has pinged the program on 127.0.0.1:PORT COUNT times.

Watches the loopback interface (a raw packet socket: needs root or
CAP_NET_RAW) for the requests "/api/ping" to PORT and the program's replies,
status 200 with the body {"ok":"1"}. Prints one line per answered ping and
exits 0 once COUNT were seen, 1 when SECONDS pass first, 2 when it cannot
watch.

    pings.py PORT COUNT SECONDS
"""
import socket
import struct
import sys
import time

ETH_P_ALL = 0x0003
PACKET_HOST = 0  # each loopback frame is seen leaving and arriving: count it once
PING_BODY = b'{"ok":"1"}'


def segments(sock, deadline):
    """(source port, destination port, payload) of the IPv4 TCP frames."""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        sock.settimeout(left)
        try:
            frame, addr = sock.recvfrom(65535)
        except socket.timeout:
            return
        if addr[2] != PACKET_HOST or len(frame) < 34 or frame[12:14] != b"\x08\x00":
            continue
        ip = frame[14:]
        if ip[9] != 6:  # TCP
            continue
        tcp = ip[(ip[0] & 0x0F) * 4 :]
        src, dst = struct.unpack("!HH", tcp[:4])
        yield src, dst, tcp[(tcp[12] >> 4) * 4 :]


def main():
    port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    try:
        sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        sock.bind(("lo", 0))
    except OSError as e:
        print(f"pings: cannot watch the loopback interface ({e}); it needs root or CAP_NET_RAW")
        return 2
    asked = {}  # client port -> pings asked and not yet answered
    status = {}  # client port -> status line of the reply under way
    answered = 0
    for src, dst, payload in segments(sock, time.monotonic() + seconds):
        if dst == port and b" /api/ping HTTP/1.1\r\n" in payload:
            asked[src] = asked.get(src, 0) + 1
        elif src == port and payload:
            if payload.startswith(b"HTTP/1.1 "):
                status[dst] = payload.split(b"\r\n", 1)[0].decode("latin-1")
            if PING_BODY in payload and asked.get(dst, 0) > 0:
                asked[dst] -= 1
                answered += 1
                print(f"ping {answered}: {status.get(dst, '?')} {PING_BODY.decode()}", flush=True)
                if not status.get(dst, "").startswith("HTTP/1.1 200 "):
                    print("pings: a ping was answered without status 200")
                    return 1
                if answered >= count:
                    return 0
    print(f"pings: {answered} of {count} pings answered within {seconds:g} s")
    return 1


if __name__ == "__main__":
    sys.exit(main())
