# What the sessions through the stub (tools/gdbstub) check, as the commands
# fw_expect, fw_consistent and fw_says and the function $fw_count(), each
# described below. It is sourced after debug_records.gdb, whose FwCommand
# makes the commands.

python
import re


@FwCommand
def fw_expect(argument):
    """fw_expect EXPRESSION -- TEXT: fail with TEXT unless EXPRESSION holds."""
    expression, _, text = argument.partition(" -- ")
    if not bool(gdb.parse_and_eval(expression)):
        raise gdb.GdbError("%s (%s does not hold)" % (text, expression))


@FwCommand
def fw_consistent(argument):
    """fw_consistent COMMAND: run a record reader; every framed record must read consistent."""
    out = gdb.execute(argument, to_string=True)
    print(out, end="")
    verdicts = re.findall(r"^  (\S+) .*(even: consistent|odd: being written|rewritten while being read)", out,
                          re.MULTILINE)
    if "out of date" in out or not verdicts:
        raise gdb.GdbError("%s printed no verdict or a record out of date" % argument)
    if not all(v[1] == "even: consistent" for v in verdicts):
        raise gdb.GdbError("%s: a framed record never read consistent" % argument)
    print("%s: %d framed records, each even and unchanged across its read" % (argument, len(verdicts)))


@FwCommand
def fw_says(argument):
    """fw_says COMMAND -- TEXT: run COMMAND, which must print TEXT."""
    command, _, text = argument.partition(" -- ")
    out = gdb.execute(command, to_string=True)
    print(out, end="")
    if text not in out:
        raise gdb.GdbError("%s did not say: %s" % (command, text))


class FwCount(gdb.Function):
    """$fw_count(): 0, then 1, 2... at each evaluation."""

    def __init__(self):
        super().__init__("fw_count")
        self.next = 0

    def invoke(self):
        self.next += 1
        return self.next - 1


FwCount()
end
