#!/usr/bin/env python3
"""hostile_test.py PORT PID FLASH_BASE FLASH_SIZE: the GDB stub against a
table of hostile packets and connections, as with_stub.sh runs it (the stub
in lockstep, PID its process). Each case must be answered as GDB's remote
protocol answers it (an acknowledgement and an error or empty reply, or a
NAK), and the stub must answer '?' after it. The image's flash must read the
same after the table as before it, the stub's peak memory must grow by
less than the table's 16 MiB packet, and a `monitor sleep` without end must
give way to a Ctrl-C, a dropped connection or a kill within 100 ms."""
import re
import socket
import sys
import time

PORT, PID = int(sys.argv[1]), int(sys.argv[2])
FLASH_BASE, FLASH_SIZE = int(sys.argv[3], 0), int(sys.argv[4], 0)
PACKET_SIZE = 0x4000  # what the stub advertises in qSupported
READ_MOST = PACKET_SIZE // 2  # the bytes a reply of that size carries in hex
REACTION_S = 0.100  # a sleep's end after a Ctrl-C, a drop or a kill
MEMORY_GROWTH = 4 << 20  # of the peak resident memory over the table, which sends 16 MiB
SOFTWARE_BREAKPOINTS = 256  # the stub's
HARDWARE_BREAKPOINTS = 4  # the M0+'s breakpoint unit
WAIT_S = 10  # for any one reply
ACK, NAK = "+", "-"


def frame(payload, checksum=None):
    body = payload.encode("latin-1") if isinstance(payload, str) else payload
    checksum = "%02x" % (sum(body) & 0xFF) if checksum is None else checksum
    return b"$" + body + b"#" + checksum.encode()


def rcmd(text):
    return frame("qRcmd," + text.encode().hex())


class stub:
    """One connection: what the stub sends, as acknowledgements and packets
    (console output left out)."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=WAIT_S)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.data = b""

    def send(self, data):
        self.sock.sendall(data)

    def _byte(self):
        if not self.data:
            self.data = self.sock.recv(1 << 16)
            if not self.data:
                raise EOFError("the stub closed the connection")
        b, self.data = self.data[:1], self.data[1:]
        return b

    def token(self, console=False):
        """'+', '-' or a packet's payload (with '$' before it); console
        output ('O' and hex) too if `console`."""
        while True:
            b = self._byte()
            if b in b"+-":
                return b.decode()
            check(b == b"$", "a byte outside a packet: %r" % b)
            body = b""
            while (b := self._byte()) != b"#":
                body += b
            checksum = self._byte() + self._byte()
            check(int(checksum, 16) == sum(body) & 0xFF, "a bad checksum from the stub")
            payload = re.sub(rb"}(.)", lambda m: bytes([m.group(1)[0] ^ 0x20]), body, flags=re.S).decode("latin-1")
            if not console and re.fullmatch("O[0-9a-f]*", payload):
                continue
            return "$" + payload

    def ask(self, payload):
        self.send(frame(payload))
        check(self.token() == ACK, "no acknowledgement of " + payload)
        return self.token()[1:]


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def expect(s, tokens, name):
    for want in tokens:
        got = s.token()
        ok = got == want if want in (ACK, NAK) else got.startswith("$") and re.fullmatch(want, got[1:], re.S)
        check(ok, "%s: %r where %r was due" % (name, got[:80], want))


def alive(s, name):
    expect(s, [ACK, "S[0-9a-f]{2}"], name + ", then '?'")


def flash(s):
    out = b""
    for at in range(FLASH_BASE, FLASH_BASE + FLASH_SIZE, READ_MOST):
        out += bytes.fromhex(s.ask("m%x,%x" % (at, min(READ_MOST, FLASH_BASE + FLASH_SIZE - at))))
    return out


def peak_memory():
    with open("/proc/%d/status" % PID) as f:
        return int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1)) * 1024


def ended():
    try:
        with open("/proc/%d/stat" % PID) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:  # reaped already
        return True


def sleeping(s):
    """The core running in an endless `monitor sleep`, a console packet of
    it seen."""
    check(s.ask("qRcmd," + "resume".encode().hex()) == "OK", "monitor resume")
    s.send(rcmd("sleep 99999999999999999999999"))
    check(s.token() == ACK, "monitor sleep: no acknowledgement")
    check(s.token(console=True) == "$O", "monitor sleep: no console output")
    return time.monotonic()


def in_time(start, what):
    took = time.monotonic() - start
    check(took < REACTION_S, "%s after %.3f s" % (what, took))


def sleep_ends(s, start, what):
    """The sleep's reply in time, its console output read past."""
    while s.token(console=True) != "$OK":
        in_time(start, what)
    in_time(start, what)


def connect(deadline):
    """A connection as soon as the stub listens again."""
    while True:
        try:
            return stub()
        except ConnectionRefusedError:
            check(time.monotonic() < deadline, "the stub did not listen again in time")
            time.sleep(0.002)


def second_client(s):
    try:
        second = stub()
        check(second.sock.recv(1) == b"", "a second client was served")
        second.sock.close()
    except ConnectionRefusedError:
        pass
    return s


def breakpoints_past_the_last(s):
    # At addresses the core never runs, and gone again after it.
    for n in range(SOFTWARE_BREAKPOINTS):
        check(s.ask("Z0,%x,2" % (0x20001000 + 2 * n)) == "OK", "software breakpoint %d refused" % n)
    check(s.ask("Z0,20000000,2") == "E01", "a software breakpoint past the last was taken")
    for n in range(SOFTWARE_BREAKPOINTS):
        check(s.ask("z0,%x,2" % (0x20001000 + 2 * n)) == "OK", "software breakpoint %d not removed" % n)
    return s


def breakpoint_sent_again(s):
    # GDB sends a packet again when its acknowledgement goes missing: a Z
    # sent twice takes one comparator, and one z frees it.
    at = [0x20001000 + 2 * n for n in range(HARDWARE_BREAKPOINTS + 1)]
    for a in at[:1] + at[:HARDWARE_BREAKPOINTS]:
        check(s.ask("Z1,%x,2" % a) == "OK", "a hardware breakpoint at %x refused" % a)
    check(s.ask("z1,%x,2" % at[0]) == "OK", "a hardware breakpoint not removed")
    check(s.ask("Z1,%x,2" % at[-1]) == "OK", "the comparator that z freed was taken")
    for a in at[1:]:
        check(s.ask("z1,%x,2" % a) == "OK", "a hardware breakpoint not removed")
    return s


def drop_in_packet(s):
    s.send(b"$m0,4")
    s.sock.close()
    return connect(time.monotonic() + WAIT_S)


def ctrl_c_in_sleep(s):
    start = sleeping(s)
    s.send(b"\x03")
    sleep_ends(s, start, "Ctrl-C ended the sleep")
    check(s.ask("?") == "S02", "Ctrl-C did not halt the core")
    return s


def drop_in_sleep(s):
    start = sleeping(s)
    s.sock.close()
    s = connect(start + REACTION_S)
    in_time(start, "a drop ended the sleep")
    return s


def unchanged(s):
    check(flash(s) == START["flash"], "the image's flash changed")
    growth = peak_memory() - START["memory"]
    check(growth < MEMORY_GROWTH, "the stub's peak memory grew by %d bytes" % growth)
    return s


def kill_in_sleep(s):
    start = sleeping(s)
    s.send(frame("k"))
    sleep_ends(s, start, "k ended the sleep")
    try:
        s.token()
        check(False, "the stub answered after k")
    except EOFError:
        pass
    while not ended():
        check(time.monotonic() - start < WAIT_S, "the stub did not end after k")
        time.sleep(0.01)
    return None  # the stub's end: nothing answers '?' after it


BIG = b"a" * (16 << 20)
G_ALL = 17 * 4 * 2  # the M0+'s registers in hex
HEX_READ = "[0-9a-f]{%d}" % (2 * READ_MOST)

# name | what is sent (bytes, with a '?' after them, or what a connection
# does) | what must come back before the answer to that '?'
CASES = [
    ("an empty packet", frame(""), [ACK, ""]),
    ("m, a length past 64 bits", frame("m0,ffffffffffffffff"), [ACK, "E01"]),
    ("m, a length of 2 TiB", frame("m0,20000000000"), [ACK, "E01"]),
    ("m, 4 GiB from the top", frame("mfffffff0,ffffffff"), [ACK, "E01"]),
    ("m, an address past 32 bits", frame("m100000000,4"), [ACK, "E01"]),
    ("m, longer than a reply carries", frame("m20000000,10000"), [ACK, HEX_READ]),
    ("m, not hex", frame("m2000000g,4"), [ACK, "E01"]),
    ("m, without its length", frame("m20000000"), [ACK, "E01"]),
    ("m, with more after it", frame("m20000000,4,4"), [ACK, "E01"]),
    ("a packet of PacketSize", rcmd("help" + " " * (PACKET_SIZE // 2 - 7)), [ACK, "OK"]),
    ("a packet over PacketSize", frame(b"m" + BIG[:PACKET_SIZE]), [ACK, "E01"]),
    ("16 MiB in one packet", frame(b"X" + BIG), [ACK, "E01"]),
    ("16 MiB without a frame", BIG, []),
    ("M into flash", frame("M%x,4:00000000" % FLASH_BASE), [ACK, "E01"]),
    ("M, fewer bytes than its length", frame("M20000000,4:00"), [ACK, "E01"]),
    ("M, a length past 64 bits", frame("M20000000,1ffffffffffffffff:00"), [ACK, "E01"]),
    ("M, odd hex", frame("M20000000,1:000"), [ACK, "E01"]),
    ("G, over-long", frame("G" + "0" * (G_ALL + 8)), [ACK, "E01"]),
    ("G, short", frame("G" + "0" * 8), [ACK, "E01"]),
    ("G, not hex", frame("G" + "z" * G_ALL), [ACK, "E01"]),
    ("p, no such register", frame("p99"), [ACK, "E01"]),
    ("p, past 64 bits", frame("p1" + "0" * 16), [ACK, "E01"]),
    ("P, not hex", frame("P0=zz000000"), [ACK, "E01"]),
    ("P, without its value", frame("P0"), [ACK, "E01"]),
    ("vCont;t", frame("vCont;t"), [ACK, "E01"]),
    ("vCont;x", frame("vCont;x"), [ACK, "E01"]),
    ("vCont;r", frame("vCont;r8000000,8000100"), [ACK, "E01"]),
    ("vCont, a known action then an unknown one", frame("vCont;c:1;t"), [ACK, "E01"]),
    ("vCont;C without its signal", frame("vCont;C"), [ACK, "E01"]),
    ("vCont, no action", frame("vCont;"), [ACK, "E01"]),
    ("vCont, a thread not hex", frame("vCont;s:zz"), [ACK, "E01"]),
    ("qXfer, no length", frame("qXfer:features:read:target.xml:0"), [ACK, "E00"]),
    ("qXfer, no offset", frame("qXfer:features:read:target.xml:"), [ACK, "E00"]),
    ("qXfer, another annex", frame("qXfer:features:read:other.xml:0,10"), [ACK, "E00"]),
    ("qXfer, past the description", frame("qXfer:features:read:target.xml:ffffff,10"), [ACK, "l"]),
    ("qXfer, a length past 64 bits", frame("qXfer:features:read:target.xml:0,1ffffffffffffffff"), [ACK, "E00"]),
    ("Z, a watchpoint", frame("Z2,20000000,4"), [ACK, ""]),
    ("Z, an address not hex", frame("Z0,zz,2"), [ACK, "E01"]),
    ("z, without its kind", frame("z0,8000000"), [ACK, "E01"]),
    ("c, an address not hex", frame("cxyz"), [ACK, "E01"]),
    ("H, a thread not hex", frame("Hgxyz"), [ACK, "E01"]),
    ("qRcmd, odd hex", frame("qRcmd,6"), [ACK, "E01"]),
    ("monitor, unknown", rcmd("sleep -1"), [ACK, "E01"]),
    ("a packet unknown", frame("\x01\xff"), [ACK, ""]),
    ("a wrong checksum", frame("?", "00"), [NAK]),
    ("a checksum not hex", frame("?", "zz"), [NAK]),
    ("an escape with nothing after it", frame("m0,4}"), [NAK]),
    ("a packet cut by the next one", b"$m0,4" + frame("g"), [ACK, "[0-9a-f]{%d}" % G_ALL]),
    ("a packet cut in its checksum", b"$g#" + frame("?"), [ACK, "S[0-9a-f]{2}"]),
    ("bytes outside a packet", b"garbage#00\x7f" * 1000, []),
    ("a NAK flood", b"-" * 100000, ["S[0-9a-f]{2}"] * 4),
    ("a software breakpoint past the last", breakpoints_past_the_last, []),
    ("a hardware breakpoint sent again", breakpoint_sent_again, []),
    ("a second client", second_client, []),
    ("a drop in the middle of a packet", drop_in_packet, []),
    ("monitor sleep without end, Ctrl-C", ctrl_c_in_sleep, []),
    ("monitor sleep without end, a drop", drop_in_sleep, []),
    ("the flash and the peak memory as before", unchanged, []),
    ("monitor sleep without end, k", kill_in_sleep, []),
]


START = {}


def main():
    s = stub()
    START.update(flash=flash(s), memory=peak_memory())
    for name, action, tokens in CASES:
        if callable(action):
            s = action(s)
            if s is None:
                break
            s.send(frame("?"))
        else:
            s.send(action + frame("?"))
        expect(s, tokens, name)
        alive(s, name)
    print("hostile_test.py: %d cases answered" % len(CASES))


main()
