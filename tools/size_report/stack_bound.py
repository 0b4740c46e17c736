#!/usr/bin/env python3
"""The deepest stack use of a Cortex-M image, for its size report entry.

stack_bound.py --elf <image> --objects <list> --frame <bytes> [--calls <table>]
               --nm <arm-none-eabi-nm> --objdump <arm-none-eabi-objdump>

Prints the stack part of the image's entry (size_report.cmake prints the
rest) and exits 0 when the stack is bounded and within the _Min_Stack the
linker script reserves, 1 when it is not.

README.md's size-report section says what the bound counts and what makes
a stack unbounded. The compiler's frames and calls come from the .ci file
(-fcallgraph-info=su) beside each object the <list> names.

A call through a pointer counts as a call to each of its possible targets,
which the image's calls table names (one entry a line, `#` comments):

  <caller> -> <target> <target>...

An indented line goes on with the entry above. <caller> is a source file
(every call through a pointer made in it) or <file>:<function>; a target is
<file>:<function>. Files are paths in the source tree, functions named as
the report prints them, with or without `{anonymous}::`.
"""

import argparse
import os
import re
import subprocess
import sys
from collections import namedtuple

M = 0xFFFFFFFF
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def unique(items):
    return list(dict.fromkeys(items))


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.stderr.write(f"{' '.join(command)} failed:\n{done.stderr}")
        sys.exit(2)
    return done.stdout


# The exception numbers, from the one header that names them.
with open(os.path.join(ROOT, "stm32_shared/include/cortex_m.h"), encoding="utf-8") as header:
    EXC = {name: int(n) for name, n in
           re.findall(r"constexpr uint32_t k([A-Za-z]+)Exception = ([0-9]+)", header.read())}
NMI, HARD_FAULT, SVC, FIRST_IRQ = EXC["Nmi"], EXC["HardFault"], EXC["Svc"], EXC["FirstIrq"]
EXCEPTION_NAMES = {NMI: "NMI", HARD_FAULT: "HardFault", EXC["MemManage"]: "MemManage",
                   EXC["BusFault"]: "BusFault", EXC["UsageFault"]: "UsageFault", SVC: "SVCall",
                   EXC["DebugMon"]: "DebugMonitor", EXC["PendSv"]: "PendSV", EXC["SysTick"]: "SysTick"}

# Bits of the control registers that let an exception run, beside NVIC ISER:
# byte address -> [(bit, exception)].
ENABLES = {}
for byte, bit, exception in (
        (0xE000E010, 1, "SysTick"),      # SysTick CTRL.TICKINT
        (0xE000ED07, 2, "SysTick"),      # ICSR.PENDSTSET
        (0xE000ED07, 4, "PendSv"),       # ICSR.PENDSVSET
        (0xE000ED07, 7, "Nmi"),          # ICSR.NMIPENDSET
        (0xE000ED25, 4, "UsageFault"),   # SHCSR.USGFAULTPENDED
        (0xE000ED25, 5, "MemManage"),    # SHCSR.MEMFAULTPENDED
        (0xE000ED25, 6, "BusFault"),     # SHCSR.BUSFAULTPENDED
        (0xE000ED25, 7, "Svc"),          # SHCSR.SVCALLPENDED
        (0xE000ED26, 0, "MemManage"),    # SHCSR.MEMFAULTENA
        (0xE000ED26, 1, "BusFault"),     # SHCSR.BUSFAULTENA
        (0xE000ED26, 2, "UsageFault"),   # SHCSR.USGFAULTENA
        (0xE000EDFE, 0, "DebugMon"),     # DEMCR.MON_EN
        (0xE000EDFE, 1, "DebugMon")):    # DEMCR.MON_PEND
    ENABLES.setdefault(byte, []).append((bit, EXC[exception]))

# The exceptions below the interrupts that have a priority byte in SHPR1-3
# (NMI and HardFault have fixed priorities; the numbers between are
# reserved).
SHPR_EXCEPTIONS = [EXC[e] for e in ("MemManage", "BusFault", "UsageFault", "Svc", "DebugMon", "PendSv",
                                     "SysTick")]


def priority_byte(n):
    if n >= FIRST_IRQ:
        return 0xE000E400 + n - FIRST_IRQ
    if n in SHPR_EXCEPTIONS:
        return 0xE000ED18 + n - EXC["MemManage"]
    return None


def exception_name(n):
    if n >= FIRST_IRQ:
        return f"IRQ {n - FIRST_IRQ}"
    return EXCEPTION_NAMES.get(n, f"exception {n}")


def in_space(known, value):
    """Whether a value, every bit known, is an address in the control space."""
    return known == M and 0xE000E000 <= value <= 0xE000EFFF


class Graph:
    """Functions as the compiler describes them: frame (the largest of
    same-named definitions, so static functions that share a name are taken
    at their worst), callees, printable name and source file."""

    def __init__(self):
        self.frame, self.calls, self.name, self.file = {}, {}, {}, {}
        self.nodes = []
        self.local = {}  # symbol -> the nodes <file>:<symbol> of local functions
        self.void = set()

    def read_ci(self, path, errors):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        # The graph is named after its source; the calls table names sources
        # by their path in the tree.
        m = re.search(r'graph: \{ title: "([^"]+)"', text)
        source = os.path.relpath(m[1], ROOT) if m else ""
        text = text.replace("[", "(").replace("]", ")").replace(";", ",")
        for line in text.split("\n"):
            m = re.match(r'node: \{ title: "([^"]+)" label: "([^"]*)\\n[^"]*\\n([0-9]+) bytes \(([a-z,]+)\)', line)
            if m:
                n, label, size = m[1], m[2], int(m[3])
                if m[4] == "dynamic":
                    errors.append(f"{label}: dynamic stack frame")
                self.frame[n] = max(size, self.frame.get(n, size))
                # The name without return type and parameters, for the path.
                self.name[n] = re.sub(r".* ", "", re.sub(r"\(.*", "", label))
                self.file[n] = source
                self.nodes.append(n)
                if label.startswith("void "):
                    self.void.add(n)
                local = re.search(r":([^:]+)$", n)
                if local:
                    self.local.setdefault(local[1], []).append(n)
                continue
            m = re.match(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"', line)
            if m:
                self.calls.setdefault(m[1], []).append(m[2])

    def nodes_of(self, key):
        """Nodes of the compiled functions that <key> names: <file> or
        <file>:<function>."""
        file, fn = key, ""
        m = re.match(r"([^:]+):(.+)$", key)
        if m:
            file, fn = m[1], re.sub(r"^\{anonymous\}::", "", m[2])
        return unique(n for n in self.nodes if self.file.get(n) == file and
                      (fn == "" or re.sub(r"^\{anonymous\}::", "", self.name.get(n, "")) == fn))


# A register's state as the reading holds it: the bits known and their
# values; whether it was computed from a control space address (followed);
# the bits that hold, unchanged, bits of the control space as a load read
# them (loaded: bit i is bit 8 * at + i + shift of the space); and the code
# address literals whose value it may hold unchanged.
Reg = namedtuple("Reg", "known value followed loaded at shift literals")
NOTHING = frozenset()
UNKNOWN = Reg(0, 0, False, 0, 0, 0, NOTHING)
REGS = {f"r{i}": i for i in range(13)} | {"sb": 9, "sl": 10, "fp": 11, "ip": 12}
CONDITIONS = "eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al"
BRANCH = re.compile(rf"(b({CONDITIONS})?|cbn?z)")
INSTRUCTION = re.compile(r" *([0-9a-f]+):\t([a-z][a-z0-9.]*)(\t([^@]*[^@\t ])?)?(\t@ (.*))?")
Ins = namedtuple("Ins", "addr op args literal")


def unknown(followed):
    return [UNKNOWN._replace(followed=r in followed) for r in range(13)]


def join(a, b):
    """What register states a and b agree on; the control space bits held
    and their place as a has them."""
    known = a.known & b.known & ~(a.value ^ b.value) & M
    loaded = a.loaded & b.loaded if (a.at, a.shift) == (b.at, b.shift) else 0
    return Reg(known, a.value & known, a.followed or b.followed, loaded, a.at, a.shift, a.literals | b.literals)


def meet(x, y):
    """Where two ways meet (None: no way in), a register keeps what both
    agree on."""
    if x is None or y is None:
        return None if x is None and y is None else list(x or y)
    return [join(a, b) for a, b in zip(x, y)]


def shifted(kind, n, x):
    """Register state x shifted by n (lsl, lsr or asr): its known bits and
    the control space bits it holds; no literal survives."""
    fill = M & ~(M >> n)
    if kind == "lsl":
        return Reg(((x.known << n) | ((1 << n) - 1)) & M, (x.value << n) & M, x.followed, (x.loaded << n) & M,
                   x.at, x.shift - n, NOTHING)
    if kind == "asr" and not (x.known >> 31) & 1:
        known, value = x.known >> n, x.value >> n
    elif kind == "asr" and (x.value >> 31) & 1:
        known, value = (x.known >> n) | fill, (x.value >> n) | fill
    else:
        known, value = (x.known >> n) | fill, x.value >> n
    loaded = x.loaded >> n
    if kind == "asr":
        loaded &= ~fill & M
    return Reg(known, value, x.followed, loaded, x.at, x.shift + n, NOTHING)


def as_written(op, args):
    """An instruction as the disassembly shows it, its brackets back."""
    return f"{op} {args}".replace("(", "[").replace(")", "]")


def named_registers(text):
    return [REGS[r] for r in re.findall(r"(?:^|[^a-z0-9])(r[0-9]+|sb|sl|fp|ip)", text) if r in REGS]


class Function:
    def __init__(self, start, name):
        self.start, self.name, self.end = start, name, 1 << 32
        self.insns, self.literals = [], []
        self.core = False


class CoreWrites:
    """What an image's code writes to the core's system control space
    (0xE000E000 to 0xE000EFFF), read from its disassembly: which exceptions
    it lets the core take (a bit of ENABLES or NVIC ISER it may set, an
    `svc`), and the priority of each; and which words among its code that
    hold a function's address it only uses as values. README.md's
    size-report section says which writes count and what is not read.

    A function that holds a constant of the core's private peripheral region
    (0xE0000000 to 0xE00FFFFF) is read in address order (Reading), each
    register held as known and unknown bits; a register that holds a control
    register's address, or was computed from one, is followed.

    A literal word that equals a function's address (the Thumb bit set) may be
    that address or a value that only looks like it (README.md has one). A
    function that loads such a literal is read too, each register also holding
    the literals whose value it may hold unchanged (copied, merged from
    another way, or left as it is by an operand such as an add of 0). The
    literal is an address taken where such a register leaves this reading's
    sight: stored anywhere but a peripheral or core register, pushed, passed
    in r0-r3 to a call or a tail call, returned in r0 or r1 by a function the
    compiler does not call void, jumped through, or named by an instruction
    this reading does not follow; and where the function's loops do not
    settle, or an instruction other than a load from pc reaches the word.
    """

    def __init__(self, dis, skip, code_addresses, void):
        self.errors = []
        self.words = {}  # literal words among the code, by address
        self.data = {}  # bytes of the data among the code, by address
        self.written = {}  # control space byte -> [known bits, values, writers]
        self.runs, self.early, self.loaded = [], set(), set()
        self.escaped, self.followed_loads, self.refs = set(), set(), {}
        self.code_addresses = code_addresses
        functions, space_words = self.parse(dis, skip)
        self.functions = {f.start: f for f in functions}  # by address
        # Only a function that holds such a constant can reach a core register.
        for f in functions:
            f.core = f.core or any(0xE0000000 <= self.words.get(lit, -1) <= 0xE00FFFFF for lit in f.literals)
            if f.core or any(self.words.get(lit) in code_addresses for lit in f.literals):
                Reading(self, f, f.name in void).read()
        for a, where in space_words:
            if a not in self.loaded:
                self.errors.append(f"{where}: a core register address in a word (at {hex(a)}) that no instruction loads")
        # What can run, and at which priorities.
        self.priority = {n: self.priorities(n) for n in sorted({NMI, HARD_FAULT, *self.runs})}

    def parse(self, dis, skip):
        """The functions' instructions, and the literal words among them."""
        functions, space_words = [], []
        f, name = None, ""
        for line in dis.replace(";", ",").replace("[", "(").replace("]", ")").split("\n"):
            m = re.fullmatch(r"([0-9a-f]+) <([^>]+)>:", line)
            if m:
                a, name = int(m[1], 16), m[2]
                if f:
                    f.end = a
                f = None
                if name not in skip:
                    f = Function(a, name)
                    functions.append(f)
                continue
            m = re.match(r" *([0-9a-f]+):\t\.(word|short|byte)\t0x([0-9a-f]+)", line)
            if m:
                a, w = int(m[1], 16), int(m[3], 16)
                for i in range({"word": 4, "short": 2, "byte": 1}[m[2]]):
                    self.data[a + i] = (w >> 8 * i) & 255
                if m[2] == "word":
                    self.words[a] = w
                    if in_space(M, w):
                        space_words.append((a, name))
                continue
            m = INSTRUCTION.fullmatch(line) if f else None
            if not m:
                continue
            a, op, args, note = int(m[1], 16), re.sub(r"\.[nw]$", "", m[2]), m[4] or "", m[6] or ""
            literal = None
            if "(pc" in args:
                lm = re.match(r"\(([0-9a-f]+) <", note)
                literal = int(lm[1], 16) if lm else None
            for ref in re.findall(r"([0-9a-f]+) <", f"{args}\t{note}"):
                self.refs.setdefault(int(ref, 16), set()).add(a)
            args = args.replace("|", "/")
            f.insns.append(Ins(a, op, args, literal))
            # A constant of the private peripheral region: a literal, an
            # immediate, its complement or its top half, or the byte that
            # shifts to its base; or an svc, which lets SVCall run.
            if literal is not None:
                f.literals.append(literal)
            elif (op == "svc" or re.search(r"#(3758[0-9]{6}|3759[01][0-9]{6}|224)$", args)
                  or (op == "movt" and re.search(r"#5734[4-9]$", args))
                  or (op.startswith("mvn") and re.search(r"#53[56][0-9]+$", args))):
                f.core = True
        return functions, space_words

    def priorities(self, n):
        if n == NMI:
            return [-2]
        if n == HARD_FAULT:
            return [-1]
        byte = priority_byte(n)
        if byte not in self.written:
            return [0]
        k, v, sites = self.written[byte]
        if k != 255:
            self.errors.append(f"{exception_name(n)} can run, and the code sets its priority to no single value "
                               f"it reads (in {', '.join(unique(sites))})")
            return []
        return [v, 0] if n in self.early and v != 0 else [v]

    def table_targets(self, ins, end):
        """Where a tbb or tbh through the table after it may jump, or None
        where the table is not read."""
        size = {"tbb": 1, "tbh": 2}.get(ins.op)
        if not size or not ins.args.startswith("(pc,"):
            return None
        base, targets = ins.addr + 4, []
        while base + size * len(targets) < min(targets, default=end):
            at = base + size * len(targets)
            entry = [self.data.get(at + i) for i in range(size)]
            if None in entry:
                return None
            targets.append(base + 2 * int.from_bytes(bytes(entry), "little"))
        return targets

    def value_only(self, a):
        """Whether the code only uses the literal word at <a> as a value."""
        refs = self.refs.get(a)
        return bool(refs) and refs <= self.followed_loads and a not in self.escaped


class Reading:
    """One function, read until the states at the heads of its loops hold.
    The values its instructions build are followed (immediates, literal
    words, moves, bit operations, shifts, bit fields, address arithmetic);
    any other instruction leaves what it names unknown."""

    ROUNDS = 9

    def __init__(self, image, f, void):
        self.image, self.f, self.void = image, f, void
        self.heads, self.table_from, self.tables = self.jump_targets()
        self.forward, self.back, self.back_in = {}, {}, {}  # states coming in, by address
        self.table = [NOTHING] * 13  # the literals a jump through a table may carry
        self.ever = set()  # registers ever followed

    # --- register state ---

    def result(self, r, known, value, followed, loaded=0, at=0, shift=0, literals=NOTHING):
        """Register <r> after an operation; a conditional one may leave the
        old value."""
        x = Reg(known, value, followed, loaded, at, shift, literals)
        if self.cond:
            x = join(x, self.regs[r])
        followed = in_space(x.known, x.value) or (x.known != M and x.followed)
        self.regs[r] = x._replace(followed=followed)
        if followed:
            self.ever.add(r)

    def operand(self, token, shift=""):
        """An immediate or a register, shifted where a shift follows."""
        m = re.fullmatch(r"#(-?[0-9]+|0x[0-9a-f]+)", token)
        if m:
            x = UNKNOWN._replace(known=M, value=int(m[1], 0) & M)
        elif token in REGS:
            x = self.regs[REGS[token]]
        else:
            x = UNKNOWN
        m = re.fullmatch(r"(lsl|lsr|asr) #([0-9]+)", shift)
        if m:
            return shifted(m[1], int(m[2]), x)
        if shift:
            return UNKNOWN._replace(followed=x.followed, at=x.at, shift=x.shift)
        return x

    def clobber(self, text):
        """Every register named in <text> becomes unknown, followed when any
        of them was."""
        named = named_registers(text)
        followed = any(self.regs[r].followed for r in named)
        for r in named:
            self.result(r, 0, 0, followed)

    def escape(self, registers):
        """The code address literals these registers may hold leave the
        reading's sight: each counts as an address taken."""
        for r in registers:
            self.image.escaped |= self.regs[r].literals

    def kept(self, known, value, *operands):
        """The literals a result still holds unchanged."""
        if known != M:
            return NOTHING
        return frozenset(lit for x in operands for lit in x.literals if self.image.words[lit] == value)

    def copied(self, known, value, x, y, same, commutes):
        """The literals a result holds unchanged: those whose value it is, and
        an operand's where the other leaves it as it is (<same>)."""
        literals = self.kept(known, value, x, y)
        if y.known == M and y.value == same:
            literals |= x.literals
        if commutes and x.known == M and x.value == same:
            literals |= y.literals
        return literals

    # --- memory ---

    def address(self, args):
        """A load or store's address: base register, offset (a register with
        its shift, or an immediate) and write-back. Sets base, where (known
        bits and value of the address accessed), followed (computed from a
        followed value) and change (the base's change: a number, "unknown"
        or None)."""
        m = re.search(r"\(([a-z0-9]+)(, ([^)]+))?\)(!)?(, (#-?[0-9]+))?", args)
        base, offset, pre, post = (m[1], m[3] or "", m[4] or "", m[6] or "") if m else ("", "", "", "")
        if not base:
            m = re.match(r"([a-z0-9]+)(!?), \{", args)
            if m:
                base, pre = m[1], m[2]
        base_reg, offset_reg = self.operand(base), self.operand("#0")
        m = re.fullmatch(r"([a-z0-9#-]+)(, (.*))?", offset)
        if m:
            offset_reg = self.operand(m[1], m[3] or "")
        if post:
            self.where = (base_reg.known, base_reg.value)
        elif base_reg.known == M and offset_reg.known == M:
            self.where = (M, (base_reg.value + offset_reg.value) & M)
        else:
            self.where = (0, 0)
        self.base, self.followed = base, base_reg.followed or offset_reg.followed
        self.change = None
        if post:
            self.change = int(post[1:])
        elif pre == "!":
            m = re.fullmatch(r"#(-?[0-9]+)", offset)
            self.change = int(m[1]) if m else "unknown"

    def write_back(self):
        if self.base in REGS and self.change is not None:
            r = REGS[self.base]
            old = self.regs[r]
            if self.change == "unknown" or old.known != M:
                self.result(r, 0, 0, old.followed)
            else:
                self.result(r, M, (old.value + self.change) & M, old.followed)

    def write_control_space(self, address, width, x):
        """A store of <width> bytes of x at <address> in the control space. A
        byte whose every bit is stored back unchanged is not written."""
        unchanged = x.loaded if 8 * x.at + x.shift == 8 * address else 0
        for i in range(width):
            byte = address + i
            known, value = (x.known >> 8 * i) & 255, (x.value >> 8 * i) & 255
            kept = (unchanged >> 8 * i) & 255
            if kept == 255:
                continue
            old_known, old_value, sites = self.image.written.get(byte, (known, value, []))
            written_known = old_known & known & ~(old_value ^ value) & 255
            self.image.written[byte] = (written_known, value & written_known, sites + [self.f.name])
            if not self.cond:
                self.block_writes.append(byte)
            # Bits this store may set, and the exceptions they let run.
            may_set = (~known | value) & ~kept & 255
            lets = list(ENABLES.get(byte, []))
            if 0xE000E100 <= byte <= 0xE000E11F:
                lets += [(bit, FIRST_IRQ + 8 * (byte - 0xE000E100) + bit) for bit in range(8)]
            for bit, n in lets:
                if (may_set >> bit) & 1:
                    self.lets_run(n)

    def lets_run(self, n):
        """Exception <n> can run from here on; before its priority is written
        too, unless this run of code wrote it just before."""
        self.image.runs.append(n)
        byte = priority_byte(n)
        if byte is not None and byte not in self.block_writes:
            self.image.early.add(n)

    def refuse(self, text):
        if self.f.core:
            self.image.errors.append(f"{self.f.name}: {text}")

    # --- the reading ---

    def jump_targets(self):
        """Branch targets inside the function, those of a tbb or tbh read from
        its table, the tables by their jump's address, and the first other
        jump through a table, after which every instruction may be one."""
        f = self.f
        heads, table_from, tables = set(), None, {}
        for ins in f.insns:
            m = re.search(r"([0-9a-f]+) <", ins.args) if BRANCH.fullmatch(ins.op) else None
            targets = self.image.table_targets(ins, f.end)
            if m:
                if f.start <= int(m[1], 16) < f.end:
                    heads.add(int(m[1], 16))
            elif targets is not None:
                tables[ins.addr] = targets
                heads.update(targets)
            elif table_from is None and self.table_jump(ins.op, ins.args):
                table_from = ins.addr
        return heads, table_from, tables

    def read(self):
        """Reads the function round after round until the states at its loop
        heads, and the literals its jumps through a table may carry, hold."""
        f = self.f
        ever = []
        last, last_code = ([], []), ([], list(self.table))
        settled = code_settled = False
        for _ in range(self.ROUNDS):
            back_heads = self.one_round(ever)
            moving, state, code_state = self.loop_heads(back_heads)
            ever = sorted(self.ever)
            state = (state, ever)
            code_state = (code_state, list(self.table))
            settled = settled or state == last
            code_settled = code_settled or code_state == last_code
            if settled and code_settled:
                break
            last, last_code = state, code_state
        # The last reading's values would leave out what a further one adds.
        if not settled:
            self.refuse(f"its registers at {', '.join(moving or [hex(f.start)])} do not settle in "
                        f"{self.ROUNDS} readings of its loops")
        if not code_settled:
            self.image.escaped.update(lit for lit in f.literals if self.image.words.get(lit) in
                                      self.image.code_addresses)

    def one_round(self, ever):
        """One reading of the instructions in address order; returns the loop
        heads its backward branches reach."""
        self.regs = unknown(ever)
        falls, in_it, back_heads = True, 0, []
        self.block_writes = []
        for ins in self.f.insns:
            addr, op, args = ins.addr, ins.op, ins.args
            # Where ways meet, a register keeps what all of them agree on.
            after_table = self.table_from is not None and addr > self.table_from
            if addr in self.heads or after_table or not falls:
                self.block_writes = []
                ways = meet(meet(self.regs if falls else None, self.forward.get(addr)), self.back.get(addr))
                if after_table or ways is None:
                    ways = meet(ways, unknown(ever))
                if after_table:
                    ways = [r._replace(literals=r.literals | lits) for r, lits in zip(ways, self.table)]
                self.regs = list(ways)
            self.cond = in_it > 0
            if self.cond:
                in_it -= 1
                m = re.fullmatch(rf"(.+)({CONDITIONS})", op)
                if m:
                    op = m[1]
            if addr in self.tables:
                for target in self.tables[addr]:
                    self.forward[target] = meet(self.forward.get(target), self.regs)
            elif self.table_jump(op, args):
                self.table = [lits | r.literals for lits, r in zip(self.table, self.regs)]
            m = re.fullmatch(r"it([te]*)", op)
            if m:
                in_it, falls = len(m[1]) + 1, True
            elif BRANCH.fullmatch(op):
                falls = self.branch(addr, op, args, back_heads)
            else:
                falls = self.step(ins, op, args)
        return back_heads

    def branch(self, addr, op, args, back_heads):
        """A branch to a label: the state goes with it to its target inside
        the function; one out of it is a tail call. Returns whether the next
        instruction may follow."""
        m = re.search(r"([0-9a-f]+) <", args)
        if m and self.f.start <= int(m[1], 16) < self.f.end:
            target = int(m[1], 16)
            if target > addr:
                self.forward[target] = meet(self.forward.get(target), self.regs)
            else:
                back_heads.append(target)
                self.back_in[target] = meet(self.back_in.get(target), self.regs)
        elif m and not op.startswith("cb"):
            self.escape(range(4))  # a tail call
        return not (op == "b" and not self.cond)

    def loop_heads(self, back_heads):
        """The states at the loop heads after a round, met with those before:
        the heads still moving, and what must hold for the reading to stop."""
        moving, state, code_state = [], [], []
        for h in unique(back_heads):
            old = self.back.get(h)
            self.back[h] = new = meet(old, self.back_in[h])
            values = [r[:6] for r in new]
            state.append((h, values))
            code_state.append((h, [r.literals for r in new]))
            if old is None or values != [r[:6] for r in old]:
                moving.append(hex(h))
        return moving, state, code_state

    @staticmethod
    def table_jump(op, args):
        return (re.fullmatch(r"tb[bh]", op) or "<__gnu_thumb1_case_" in args
                or (args.startswith("pc,") and not re.match(r"(ldr|pop|ldm)", op)))

    def returns(self):
        if not self.void:
            self.escape((0, 1))

    # --- one instruction ---

    def step(self, ins, op, args):
        """One instruction other than an IT or a branch to a label, by its
        family; returns whether the next one may follow it."""
        operands = args.split(", ") if args else []
        first = operands[0] if operands else ""
        destination = REGS.get(first)
        if re.fullmatch(r"blx?", op):
            return self.call(args)
        if op == "bx" or re.fullmatch(r"tb[bh]", op):
            return self.jump(op, args)
        if op == "svc":
            self.escape(range(4))
            self.lets_run(SVC)
            return True
        if re.fullmatch(r"pop|ldm|ldmia|ldmfd|ldmdb", op):
            return self.pop(args)
        if re.fullmatch(r"cmp|cmn|tst|teq|nop|dmb|dsb|isb|wfi|wfe|sev|cpsie|cpsid|msr|bkpt|udf|push|pld", op):
            # Writes no core register.
            if op in ("push", "msr"):
                self.escape(named_registers(args))
            return True
        if re.fullmatch(r"str|strb|strh", op):
            return self.store(ins, op, args, first)
        if re.match(r"str|st|vst|vpush", op):
            return self.store_other(op, args, destination)
        if destination is None:
            return self.write_special(args, first)
        # The rest write the general register <destination>.
        load = re.fullmatch(r"ldr(b|h|sb|sh)?", op) if "(" in args else None
        if load:
            return self.load(ins, load[1] or "", args, destination)
        if re.fullmatch(r"movs?|mvns?|movw|movt", op):
            return self.move(op, destination, operands[1:] + ["", ""])
        bitwise = re.fullmatch(r"(and|orr|eor|bic|orn)s?", op)
        if bitwise:
            return self.bitwise(bitwise[1], destination, operands)
        shift = re.fullmatch(r"(lsl|lsr|asr)s?", op)
        if shift:
            return self.shift(shift[1], destination, operands)
        if re.fullmatch(r"add|adds|addw|sub|subs|subw|rsb|rsbs|neg|negs|mul|muls", op):
            return self.arithmetic(op[:3], destination, operands)
        if re.fullmatch(r"uxt(b|h)|ubfx|bf[ci]", op) and self.field(op, destination, operands[1:] + ["", ""]):
            return True
        self.escape(named_registers(args))
        self.clobber(args)
        return True

    def sources(self, operands):
        """The two source operands of a data-processing instruction; its
        two-operand form (op rd, rm) takes rd as the first."""
        first, second, third, fourth = (operands + ["", "", "", ""])[:4]
        if len(operands) == 2:
            return self.operand(first), self.operand(second)
        return self.operand(second), self.operand(third, fourth)

    def call(self, args):
        self.escape(named_registers(args) + [0, 1, 2, 3])
        for r in (0, 1, 2, 3, 12):
            self.regs[r] = UNKNOWN
        return "<__gnu_thumb1_case_" not in args

    def jump(self, op, args):
        """A bx or a jump through a table: the straight run ends unless it is
        conditional."""
        if op == "bx" and args == "lr":
            self.returns()
        else:
            self.escape(named_registers(args) + ([0, 1, 2, 3] if op == "bx" else []))
        return self.cond

    def pop(self, args):
        exits = "pc}" in args
        if exits:
            self.returns()
        self.clobber(args)
        return not exits or self.cond

    def store(self, ins, op, args, register):
        """A store of one register: into the control space, a write to follow;
        elsewhere, what it stores may leave the reading's sight."""
        self.address(args)
        stored = self.operand(register)
        where_known, where = self.where
        # An address kept in memory comes back as a load's unknown value, and
        # a store through it would go unseen.
        if stored.followed:
            self.refuse(f"'{as_written(op, args)}' (at {hex(ins.addr)}) stores a core register's address "
                        "to memory, where this reading loses it")
        # A code address written to a peripheral or core register is a value
        # there; anywhere else it may come back as a pointer.
        if not (where_known == M and (0x40000000 <= where < 0x60000000 or where >= 0xE0000000)):
            self.escape([REGS[register]] if register in REGS else [])
        if in_space(where_known, where):
            width = {"strb": 1, "strh": 2}.get(op, 4)
            # The handlers are read from the image's .isr_vector; a moved
            # table would serve others.
            if where + width > 0xE000ED08 and where < 0xE000ED0C:
                self.refuse(f"'{as_written(op, args)}' (at {hex(ins.addr)}) writes VTOR, and the "
                            "handlers are read from .isr_vector")
            if self.f.core:
                self.write_control_space(where, width, stored)
        elif where_known != M and self.followed:
            self.refuse(f"'{as_written(op, args)}' stores through a core register address not read to "
                        "one value")
        self.write_back()
        return True

    def store_other(self, op, args, status):
        """Other stores (pairs, multiple, exclusive, float): none is expected
        in the control space."""
        self.escape(named_registers(args))
        self.address(args)
        if in_space(*self.where) or (self.where[0] != M and self.followed):
            self.refuse(f"'{as_written(op, args)}' stores to the core's registers in a way this reading "
                        "does not follow")
        if op == "strex" and status is not None:
            self.result(status, 0, 0, False)
        self.write_back()
        return True

    def write_special(self, args, destination):
        """A write to sp, lr, pc or a float register; one to pc ends the
        straight run."""
        self.escape(named_registers(args) + ([0, 1, 2, 3] if destination == "pc" else []))
        if destination not in ("sp", "pc", "lr"):
            self.clobber(args)
        return not (destination == "pc" and not self.cond)

    def load(self, ins, size, args, destination):
        """A load: a literal word is known, and a code address among the
        literals; a load from the control space holds its bits unchanged."""
        width = {"b": 1, "h": 2}.get((size or "w")[-1], 4)
        value = UNKNOWN
        if "(pc" in args:
            if width == 4 and ins.literal is not None:
                word = self.image.words.get(ins.literal)
                if self.f.core:
                    self.image.loaded.add(ins.literal)
                self.image.followed_loads.add(ins.addr)
                if word is not None:
                    value = value._replace(known=M, value=word)
                    if word in self.image.code_addresses:
                        value = value._replace(literals=frozenset([ins.literal]))
        else:
            self.address(args)
            if width < 4 and not size.startswith("s"):
                value = value._replace(known=M & ~((1 << (8 * width)) - 1))  # zero-extended
            if in_space(*self.where):
                value = value._replace(loaded=(1 << (8 * width)) - 1, at=self.where[1])
            self.write_back()
        self.result(destination, value.known, value.value, False, value.loaded, value.at, 0, value.literals)
        return True

    def move(self, op, destination, sources):
        if op == "movw":
            x = self.operand(sources[0])
            self.result(destination, x.known, x.value, False)
        elif op == "movt":
            low, top = self.regs[destination], self.operand(sources[0])
            self.result(destination, (low.known & 65535) | 0xFFFF0000,
                        (low.value & 65535) | ((top.value & 65535) << 16), low.followed)
        else:
            x = self.operand(sources[0], sources[1])
            if op.startswith("mvn"):
                x = x._replace(value=~x.value & x.known & M, loaded=0, literals=NOTHING)
            self.result(destination, x.known, x.value, x.followed, x.loaded, x.at, x.shift, x.literals)
        return True

    def bitwise(self, kind, destination, operands):
        x, y = self.sources(operands)
        if kind in ("bic", "orn"):
            y = y._replace(value=~y.value & y.known & M, loaded=0, literals=NOTHING)
        # A control space bit passes where the other operand leaves it as it is.
        if kind in ("and", "bic"):
            known = ((x.known & y.known) | (x.known & ~x.value) | (y.known & ~y.value)) & M
            value = x.value & y.value
            x_passes, y_passes, same = y.known & y.value, x.known & x.value, M
        elif kind == "eor":
            known = x.known & y.known
            value = (x.value ^ y.value) & known
            x_passes, y_passes, same = y.known & ~y.value, x.known & ~x.value, 0
        else:
            known = ((x.known & y.known) | (x.known & x.value) | (y.known & y.value)) & M
            value = x.value | y.value
            x_passes, y_passes, same = y.known & ~y.value, x.known & ~x.value, 0
        loaded, at, shift = 0, 0, 0
        if x.loaded and not y.loaded:
            loaded, at, shift = x.loaded & x_passes & M, x.at, x.shift
        elif y.loaded and not x.loaded:
            loaded, at, shift = y.loaded & y_passes & M, y.at, y.shift
        self.result(destination, known, value, x.followed or y.followed, loaded, at, shift,
                    self.copied(known, value, x, y, same, True))
        return True

    def shift(self, kind, destination, operands):
        x, y = self.sources(operands)
        out = UNKNOWN._replace(at=x.at)
        if y.known == M and y.value < 32:
            out = shifted(kind, y.value, x)
        self.result(destination, out.known, out.value, x.followed or y.followed, out.loaded, out.at, out.shift,
                    self.copied(out.known, out.value, x, y, 0, False))
        return True

    def arithmetic(self, kind, destination, operands):
        first, second, third = (operands + ["", ""])[:3]
        if kind == "neg":  # neg rd, rm: 0 - rm
            operands, kind = [first, "#0", second] + operands[3:], "sub"
        elif kind == "rsb":  # rsb rd, rn, x: x - rn
            operands, kind = [first, third, second] + operands[3:], "sub"
        x, y = self.sources(operands)
        known = value = 0
        if x.known == M and y.known == M:
            known = M
            value = {"add": x.value + y.value, "mul": x.value * y.value, "sub": x.value - y.value}[kind] & M
        same = 1 if kind == "mul" else 0
        self.result(destination, known, value, x.followed or y.followed,
                    literals=self.copied(known, value, x, y, same, kind != "sub"))
        return True

    def field(self, op, destination, operands):
        """Zero-extension, a bit field extracted or inserted; False for a
        half-word rotated across bit 31, which is no one field."""
        if op in ("uxtb", "uxth"):  # a byte or half-word, from the bit its rotation names
            lsb, width = int(operands[1][len("ror #"):] or 0), 8 if op == "uxtb" else 16
            if lsb + width > 32:
                return False
            op, operands = "ubfx", [operands[0], "#%d" % lsb, "#%d" % width]
        if op == "ubfx":
            lsb, width = int(operands[1][1:]), int(operands[2][1:])
            x = self.operand(operands[0])
            mask = (1 << width) - 1
            known = ((x.known >> lsb) & mask) | (M & ~mask)
            value = (x.value >> lsb) & mask
            self.result(destination, known, value, x.followed, (x.loaded >> lsb) & mask, x.at, x.shift + lsb,
                        self.kept(known, value, x))
            return True
        if op == "bfc":
            inserted, lsb, width = self.operand("#0"), operands[0], operands[1]
        else:
            inserted, lsb, width = self.operand(operands[0]), operands[1], operands[2]
        lsb, width = int(lsb[1:]), int(width[1:])
        field = ((1 << width) - 1) << lsb
        old = self.regs[destination]
        known = ((old.known & ~field) | ((inserted.known << lsb) & field)) & M
        value = ((old.value & ~field) | ((inserted.value << lsb) & field)) & known
        self.result(destination, known, value, old.followed or inserted.followed, old.loaded & ~field & M, old.at,
                    old.shift, self.kept(known, value, old, inserted))
        return True


def read_disassembly(graph, n, function, errors):
    """A function the compiler did not describe, from its instructions as
    CoreWrites parsed them: every stack decrement of its body counted."""
    if function is None:
        errors.append(f"{n}: no stack information")
        graph.frame[n] = 0
        return
    frame, calls = 0, []
    for ins in function.insns:
        op, args = ins.op, ins.args
        pushed_list = None
        if re.match(r"v?push", op):
            pushed_list = re.match(r"\{(.*)\}", args)
        elif re.match(r"stm(db|fd)", op):
            pushed_list = re.match(r"sp!, \{(.*)\}", args)
        sub = re.match(r"sp, (sp, )?#([0-9]+)", args) if re.fullmatch(r"subw?", op) else None
        pushed = re.search(r"\(sp, #-([0-9]+)\)!", args) if op.startswith("str") else None
        branch = re.fullmatch(r"[0-9a-f]+ <([^>+]+)>", args) if op.startswith("b") else None
        if pushed_list:
            frame += (8 if pushed_list[1].startswith("d") else 4) * register_count(pushed_list[1])
        elif sub:
            frame += int(sub[2])
        elif pushed:
            frame += int(pushed[1])
        elif args.startswith("sp,") and not (re.match(r"add|cmp", op) and re.search(r"#[0-9]+$", args)):
            errors.append(f"{n}: stack pointer set by '{as_written(op, args)}'")
        elif branch:
            if branch[1] != n:
                calls.append(branch[1])
        elif ((re.match(r"bl?x", op) and args != "lr")
              or (re.match(r"mov|ldr", op) and args.startswith("pc,") and not re.match(r"pc, \(sp\), #", args))):
            # A load of PC from the stack with write-back pops the return
            # address (the soft-float compares return so): a return, not a
            # call.
            calls.append("__indirect_call")
    graph.frame[n], graph.calls[n], graph.name[n] = frame, calls, n


def register_count(registers):
    """Registers in an instruction's list such as {r4-r7, lr} or {d8-d15}."""
    count = 0
    for item in registers.split(","):
        m = re.search(r"[a-z]+([0-9]+)-[a-z]+([0-9]+)", item)
        count += int(m[2]) - int(m[1]) + 1 if m else 1
    return count


class StackBound:
    def __init__(self, args):
        self.errors = []
        self.table = args.calls or ""
        self.graph = g = Graph()
        with open(args.objects, encoding="utf-8") as f:
            objects = [o for o in f.read().splitlines() if o]
        for o in objects:
            ci = re.sub(r"\.(o|obj)$", ".ci", o)
            if os.path.exists(ci):
                g.read_ci(ci, self.errors)
            else:
                self.errors.append(f"{o}: no call graph (-fcallgraph-info=su)")

        # Function addresses (function pointers carry the Thumb bit) and
        # names, leaving out data that lies among the code.
        data_objects = set()
        for line in run(args.objdump, "-t", args.elf).split("\n"):
            m = re.search(r"\t[0-9a-f]+ ([^ ]+)$", line) if re.search(r". O .", line) else None
            if m:
                data_objects.add(m[1])
        self.fn, self.address, self.reserve = {}, {}, None
        node_of = {}
        for line in run(args.nm, args.elf).split("\n"):
            m = re.fullmatch(r"([0-9a-f]+) [tTW] ([^ ]+)", line)
            if m and m[2] not in data_objects:
                n = node_of[m[2]] = self.node_of_symbol(m[2])
                self.address[n] = int(m[1], 16)
                p = self.address[n] | 1
                # Prefer the name the compiler described (an alias such as a
                # weak handler name is not a node of its own).
                if p not in self.fn or n in g.frame:
                    self.fn[p] = n
            m = re.fullmatch(r"([0-9a-f]+) [aA] _Min_Stack", line)
            if m:
                self.reserve = int(m[1], 16)

        dis = run(args.objdump, "-d", "--no-show-raw-insn", args.elf)
        void = {sym for sym, n in node_of.items() if n in g.void}
        self.core = CoreWrites(dis, data_objects, set(self.fn), void)

        # Words of the image that hold a function's address: the vector
        # table's are the roots, every other one makes its function an
        # indirect target, but for a literal the code only uses as a value.
        sections, code_sections = [], []
        headers = run(args.objdump, "-h", args.elf).split("\n")
        for line, flags in zip(headers, headers[1:]):
            m = re.match(r" +[0-9]+ ([^ ]+) ", line)
            if m and "ALLOC" in flags:
                sections += ["-j", m[1]]
                if "CODE" in flags:
                    code_sections.append(m[1])
        self.vectors, targets = [], []
        section = ""
        for line in run(args.objdump, "-s", *sections, args.elf).split("\n"):
            line = re.sub(r"  .*", "", line)  # the dump's text column
            m = re.match(r"Contents of section ([^:]+):", line)
            if m:
                section = m[1]
                continue
            m = re.match(r" ([0-9a-f]+) (([0-9a-f]+ ?)+)", line)
            if not m:
                continue
            for i, w in enumerate(re.findall(r"[0-9a-f]{8}", m[2])):
                v = int.from_bytes(bytes.fromhex(w), "little")
                if section == ".isr_vector":
                    self.vectors.append(v)
                elif v in self.fn and not (section in code_sections and
                                           self.core.value_only(int(m[1], 16) + 4 * i)):
                    targets.append(self.fn[v])
                # Code's words are read with its instructions (CoreWrites).
                if in_space(M, v) and section not in code_sections:
                    self.errors.append(f"{section} holds a core register's address ({hex(v)}), which the stack "
                                       "bound cannot follow")
        # Addresses built in a register by a movw/movt pair.
        low = {}
        for half, reg, imm in re.findall(r"\tmov([wt])\t([a-z0-9]+), #([0-9]+)", dis):
            if half == "w":
                low[reg] = int(imm)
            elif reg in low and ((int(imm) << 16) | low[reg]) in self.fn:
                targets.append(self.fn[(int(imm) << 16) | low[reg]])
        self.pointer_targets = {}
        self.apply_calls_table(unique(targets))
        self.errors += self.core.errors

    def node_of_symbol(self, symbol):
        """The compiler names a file's local functions <file>:<symbol>."""
        local = unique(self.graph.local.get(symbol, []))
        return local[0] if len(local) == 1 else symbol

    def apply_calls_table(self, taken):
        """Turns each call through a pointer that the table covers into calls
        to its listed targets, checking the table against the image's
        address-taken functions <taken>."""
        g, table = self.graph, self.table
        lines = []
        if table:
            with open(table, encoding="utf-8") as f:
                lines = f.read().splitlines()
        # One entry a line; an indented line goes on with the entry above.
        entries = []
        for line in lines:
            if re.match(r"[ \t]*(#|$)", line):
                continue
            m = re.match(r"[ \t]+(.*)$", line)
            if m and entries:
                entries[-1] += " " + m[1]
            else:
                entries.append(line)
        listed = []
        for entry in entries:
            m = re.match(r"([^ ]+) +-> +(.+)$", entry)
            if not m:
                self.errors.append(f"{table}: not '<caller> -> <target>...': {entry}")
                continue
            caller, to = m[1], []
            for t in re.split(r"[ \t]+", m[2].strip()):
                n = g.nodes_of(t)
                if ":" not in t or len(n) != 1:
                    self.errors.append(f"{table}: {t} names no single function of the image")
                elif n[0] not in taken:
                    self.errors.append(f"{table}: the image never takes the address of {t}")
                else:
                    to.append(n[0])
            listed += to
            used = False
            for n in g.nodes_of(caller):
                if "__indirect_call" in g.calls.get(n, []):
                    self.pointer_targets.setdefault(n, []).extend(to)
                    used = True
            if not used:
                self.errors.append(f"{table}: {caller} makes no call through a pointer")
        for n in taken:
            if n not in listed:
                self.errors.append(f"{g.file.get(n, '')}:{g.name.get(n, '')}: its address is taken, but no entry "
                                   f"of the calls table ({table}) lists it")
        # Calls through a pointer become calls to the listed targets; a
        # function no entry covers keeps its placeholder, which the walk
        # reports.
        for n, to in self.pointer_targets.items():
            if to:
                g.calls[n] = [c for c in g.calls.get(n, []) if c != "__indirect_call"] + to

    def walk(self, n):
        """Deepest path from function <n>: depth[n] bytes along path[n]."""
        g = self.graph
        if n in self.depth:
            return
        if n in self.walked:  # on the path being walked
            self.errors.append(f"recursion through {g.name.get(n, '')}")
            return
        self.walked.append(n)
        if n not in g.frame:
            read_disassembly(g, n, self.core.functions.get(self.address.get(n)), self.errors)
        best, best_path = 0, ""
        for c in unique(g.calls.get(n, [])):
            self.walk(c)
            if c not in self.depth:
                continue  # on the path being walked: recursion, reported
            if self.depth[c] > best or best_path == "":
                best, best_path = self.depth[c], self.path[c]
        name = g.name.get(n, "")
        self.depth[n] = g.frame[n] + best
        self.path[n] = f"{name} > {best_path}" if best_path else name

    def bound(self, frame):
        """The thread, from the reset handler; then each priority level at
        which an exception can run, with the deepest of its handlers.
        Returns the bytes and the report lines."""
        g, fn, vectors = self.graph, self.fn, self.vectors
        # A call through a pointer that the table does not cover: reported
        # below.
        self.depth = {"__indirect_call": 0}
        self.path = {"__indirect_call": "(through a pointer)"}
        self.walked = []
        total, text = 0, ""
        if len(vectors) < 2:
            self.errors.append("no vector table (.isr_vector)")
        else:
            if vectors[1] in fn:
                thread = fn[vectors[1]]
                self.walk(thread)
                total = self.depth[thread]
                text += f"\n    thread {total} B: {self.path[thread]}"
            levels, counted = {}, []  # priority -> [bytes, handler, names]
            for n, priorities in self.core.priority.items():
                name = exception_name(n)
                if n >= len(vectors):
                    self.errors.append(f"{name} can run, and the vector table has no slot for it")
                    continue
                if vectors[n] not in fn:
                    self.errors.append(f"{name} can run, and its vector slot holds no function")
                    continue
                h = fn[vectors[n]]
                counted.append(h)
                self.walk(h)
                d = self.depth[h]
                for p in priorities:
                    level = levels.setdefault(p, [None, None, []])
                    if level[0] is None or d > level[0]:
                        level[:] = [d, h, [name] + level[2]]
                    else:
                        level[2].append(name)
            for p in sorted(levels, reverse=True):  # least urgent first
                d, h, names = levels[p]
                total += frame + d
                text += (f"\n    + {frame} B frame + {d} B at priority {hex(p) if p > 0 else p} "
                         f"({', '.join(names)}): {self.path[h]}")
            # Handlers in the table whose exceptions the code never lets run.
            idle = unique(g.name.get(fn[v]) or fn[v] for v in vectors[2:] if v in fn and fn[v] not in counted)
            if idle:
                text += f"\n    not counted, the code lets none of their exceptions run: {', '.join(idle)}"
        # Calls through a pointer on those paths: counted, or, where no entry
        # covers them, an error.
        through_pointer = 0
        for n in self.walked:
            if self.pointer_targets.get(n):
                through_pointer += 1
            if "__indirect_call" in g.calls.get(n, []):
                self.errors.append(f"{g.file.get(n) or '(not compiled here)'}:{g.name.get(n, '')} calls through "
                                   f"a pointer, and the calls table ({self.table}) lists no targets for it")
        if through_pointer:
            text += (f"\n    {through_pointer} functions on these paths call through a pointer, counted as calls "
                     f"to the targets {os.path.basename(self.table)} lists for them")
        return total, text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--elf", required=True)
    parser.add_argument("--objects", required=True, help="the image's objects, one a line")
    parser.add_argument("--frame", required=True, type=int, help="bytes of one exception frame")
    parser.add_argument("--calls", default="", help="the image's calls table")
    parser.add_argument("--nm", required=True)
    parser.add_argument("--objdump", required=True)
    args = parser.parse_args()
    sys.setrecursionlimit(10000)
    image = StackBound(args)
    total, text = image.bound(args.frame)
    errors = unique(image.errors)
    if errors:
        out, fits = ", stack not bounded:\n    " + "\n    ".join(errors), False
    elif image.reserve is None:
        out, fits = f", stack {total} B but no _Min_Stack reserved", False
    else:
        out, fits = f", stack {total} / {image.reserve} B ({total * 100 // image.reserve}%)", total <= image.reserve
    sys.stdout.write(out + text)
    sys.exit(0 if fits else 1)


if __name__ == "__main__":
    main()
