"""Ends the recorder's programs still running from one test installation once
the test process that made it is gone, however it ended: a time-out's SIGKILL
gives the test no chance to end them itself, and the watchdog would start the
recorder again and again.

Usage: installation_reaper.py FOLDER, with standard input a pipe whose only
writer is the test. Its end of file is the sign. The program leaves the
test's process tree at once, so that whatever ends the test and its children
leaves it running."""

import os
import signal
import sys
import time


def running(programs):
    """The processes whose program is one of `programs`, in that order."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{name}/exe")
        except OSError:
            continue
        exe = exe.removesuffix(" (deleted)")
        if exe in programs:
            found.append((programs.index(exe), int(name)))
    return [pid for _, pid in sorted(found)]


def main():
    folder = sys.argv[1]
    # The watchdog before the recorder, which it would start again.
    programs = [os.path.join(folder, "Guardrun"), os.path.join(folder, "ZAVO")]
    if os.fork() > 0:
        os._exit(0)  # the test waits for this first process only
    os.setsid()
    while os.read(0, 4096):
        pass
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        pids = running(programs)
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)


if __name__ == "__main__":
    main()
