#!/usr/bin/python3
"""Servers on 127.0.0.1 for the network port's tests: netserver.py MODE [PORT].
Prints the port it listens on (PORT, or one it picked), then serves until
killed.

  loop        RFC 2217 over a loopback port (pyserial's PortManager on loop://):
              RTS drives CTS, DTR drives DSR, every byte comes back
  lineerrors  speaks just enough RFC 2217; on receiving b"E" it notifies
              overrun once, parity errors twice, framing errors three times
              and breaks four times, then DCD and RI on; on receiving b"D"
              it drops the connection and from then on accepts silently
  lowbaud     like lineerrors, but every baud rate is answered with 4800
  silent      accepts and never says anything; prints "closed" for each
              client that hangs up
  refuse      refuses the Com Port option
  stall       listens but never accepts: with its queue full, connects time out
  malformed   like lineerrors, but answers the data size with two bytes
  refusedtr   like lineerrors, but answers DTR on with DTR off
  short       like lineerrors, but once it has answered the stop bits it sends
              "line N\r\n" (N counts the connections from 1) and hangs up
  hangup      accepts and hangs up at once
  slow        raw TCP: reads nothing after an accept until a line comes on
              its standard input, then everything; prints "got N" with the
              bytes it read when the client hangs up
"""
import socket
import sys
import threading
import time

IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
COMPORT = 44


def listener(backlog=8, announce=True):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", int(sys.argv[2]) if len(sys.argv) > 2 else 0))
    s.listen(backlog)
    if announce:
        print(s.getsockname()[1], flush=True)
    return s


def serve_loop(srv):
    import serial
    import serial.rfc2217

    while True:
        conn, _ = srv.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        port = serial.serial_for_url("loop://", timeout=0.05)

        class Wrap:
            def write(self, data):
                conn.sendall(data)

        mgr = serial.rfc2217.PortManager(port, Wrap())
        alive = [True]

        def to_net():
            while alive[0]:
                data = port.read(4096)
                if data:
                    conn.sendall(b"".join(mgr.escape(data)))
                mgr.check_modem_lines()

        t = threading.Thread(target=to_net, daemon=True)
        t.start()
        try:
            while True:
                data = conn.recv(4096)
                if not data:
                    break
                port.write(b"".join(mgr.filter(data)))
        except OSError:
            pass
        alive[0] = False
        t.join()
        conn.close()


def serve_scripted(srv, refuse, mode=""):
    lowbaud = mode == "lowbaud"
    served = 0
    while True:
        conn, _ = srv.accept()
        served += 1
        buf = b""
        try:
            while True:
                data = conn.recv(4096)
                if not data:
                    break
                buf += data
                out = b""
                i = 0
                while i < len(buf):
                    b = buf[i]
                    if b != IAC:
                        if b == ord("D"):
                            conn.close()
                            serve_silent(srv)
                        if b == ord("E") and not refuse:
                            for bits, times in ((0x02, 1), (0x04, 2), (0x08, 3), (0x10, 4)):
                                out += bytes([IAC, SB, COMPORT, 106, bits, IAC, SE]) * times
                            out += bytes([IAC, SB, COMPORT, 107, 0xC0, IAC, SE])
                        i += 1
                        continue
                    if i + 1 >= len(buf):
                        break
                    verb = buf[i + 1]
                    if verb in (WILL, WONT, DO, DONT):
                        if i + 2 >= len(buf):
                            break
                        opt = buf[i + 2]
                        if verb == WILL:
                            ok = opt == COMPORT and not refuse or opt in (0, 3)
                            out += bytes([IAC, DO if ok else DONT, opt])
                        elif verb == DO:
                            out += bytes([IAC, WILL if opt in (0, 3) else WONT, opt])
                        i += 3
                    elif verb == SB:
                        end = buf.find(bytes([IAC, SE]), i)
                        if end < 0:
                            break
                        body = buf[i + 2:end]
                        if body and body[0] == COMPORT and len(body) >= 3 and not refuse:
                            value = body[2:]
                            if lowbaud and body[1] == 1:
                                value = (4800).to_bytes(4, "big")
                            if mode == "malformed" and body[1] == 2:
                                value = value + value
                            if mode == "refusedtr" and body[1] == 5 and value == bytes([8]):
                                value = bytes([9])
                            out += bytes([IAC, SB, COMPORT, body[1] + 100]) + value + bytes([IAC, SE])
                            if mode == "short" and body[1] == 4:
                                out += b"line %d\r\n" % served
                                conn.sendall(out)
                                conn.close()
                                raise OSError("hung up")
                        i = end + 2
                    else:
                        i += 2
                buf = buf[i:]
                if out:
                    conn.sendall(out)
        except OSError:
            pass
        conn.close()


def serve_silent(srv):
    # Reads what comes and never answers; prints "closed" when a client hangs up.
    import select

    conns = []
    while True:
        ready, _, _ = select.select([srv] + conns, [], [])
        for r in ready:
            if r is srv:
                conns.append(srv.accept()[0])
                continue
            try:
                data = r.recv(4096)
            except OSError:
                data = b""
            if not data:
                conns.remove(r)
                r.close()
                print("closed", flush=True)


def serve_slow(srv):
    while True:
        conn, _ = srv.accept()
        sys.stdin.readline()  # the client's buffers fill meanwhile
        got = 0
        while True:
            data = conn.recv(65536)
            if not data:
                break
            got += len(data)
        conn.close()
        print("got %d" % got, flush=True)


def serve_stall(srv):
    # Fill the accept queue so that further connects get no answer.
    fillers = []
    port = srv.getsockname()[1]
    for _ in range(4):
        c = socket.socket()
        c.setblocking(False)
        try:
            c.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        fillers.append(c)
    time.sleep(0.3)  # the fillers are in the queue before anyone is told the port
    print(port, flush=True)
    while True:
        time.sleep(1)


def main():
    mode = sys.argv[1]
    if mode == "stall":
        serve_stall(listener(0, announce=False))
    srv = listener()
    if mode == "loop":
        serve_loop(srv)
    elif mode in ("lineerrors", "refuse", "lowbaud", "malformed", "refusedtr", "short"):
        serve_scripted(srv, mode == "refuse", mode)
    elif mode == "slow":
        serve_slow(srv)
    elif mode == "hangup":
        while True:
            srv.accept()[0].close()
    elif mode == "silent":
        serve_silent(srv)
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
