# What the sessions through the stub (tools/gdbstub) check, as commands:
#
#   fw_expect EXPRESSION -- TEXT   fails with TEXT unless EXPRESSION holds
#   fw_consistent COMMAND          runs a record reader until each framed
#                                  record reads even and unchanged, 1 ms of
#                                  the image apart, five reads at most

python
import re


class FwExpect(gdb.Command):
    """fw_expect EXPRESSION -- TEXT: fail with TEXT unless EXPRESSION holds."""

    def __init__(self):
        super().__init__("fw_expect", gdb.COMMAND_USER)

    def invoke(self, argument, from_tty):
        expression, _, text = argument.partition(" -- ")
        if not bool(gdb.parse_and_eval(expression)):
            raise gdb.GdbError("%s (%s does not hold)" % (text, expression))


class FwConsistent(gdb.Command):
    """fw_consistent COMMAND: read until every framed record reads consistent."""

    def __init__(self):
        super().__init__("fw_consistent", gdb.COMMAND_USER)

    def invoke(self, argument, from_tty):
        for _ in range(5):
            out = gdb.execute(argument, to_string=True)
            verdicts = re.findall(r"^  (\S+) .*(even: consistent|odd: being written|rewritten while being read)",
                                  out, re.MULTILINE)
            if "out of date" in out or not verdicts:
                raise gdb.GdbError("%s printed no verdict or a record out of date:\n%s" % (argument, out))
            if all(v[1] == "even: consistent" for v in verdicts):
                print(out, end="")
                print("%s: %d framed records, each even and unchanged across its read" % (argument, len(verdicts)))
                return
            gdb.execute("monitor sleep 1")
        raise gdb.GdbError("%s: a framed record never read consistent:\n%s" % (argument, out))


FwExpect()
FwConsistent()
end
