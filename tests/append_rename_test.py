#!/usr/bin/env python3
"""The target of `pcx encode ... --append` renamed, removed or replaced by
another file at each system call of the append, with the real pcx tool.

The append is stopped (SIGSTOP through strace's fault injection) at the Nth
call of each system call it makes from the moment it first names the file;
the file is then moved away (mv book.dcx moved.dcx), removed, or replaced by
another PCX file (mv other.pcx book.dcx), and the append resumed. A hard link
to the original file and one to the replacement keep both reachable, so that
afterwards every file can be looked at:
  - each file holds the pages it held before, byte for byte, followed by at
    most one new page (a file the append created holds only that page);
  - the new page is in exactly one file when pcx exits 0, and in none
    otherwise (every file then byte for byte as it was);
  - nothing named .tmp- is left behind.
For each base: a DCX file pcx made (in place), a plain PCX file and a DCX
file with a compact directory (both through a copy), and a run of two pages
at once onto the first.

usage: append_rename_test.py PATH/TO/pcx
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

PCX = os.path.abspath(sys.argv[1])
STRACE = shutil.which("strace")
MAGIC = 0x3ADE68B1
failures = []
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def fail(text):
    failures.append(text)
    print("FAIL:", text, flush=True)


def pages_of(data):
    """The stored bytes of each page: a plain file is one page; a DCX page
    runs from its entry to the next larger entry or the end."""
    if len(data) < 4 or struct.unpack_from("<I", data)[0] != MAGIC:
        return [data] if data else []
    entries = []
    for k in range(1, 1025):
        if 4 * k + 4 > len(data):
            break
        e = struct.unpack_from("<I", data, 4 * k)[0]
        if e == 0:
            break
        entries.append(e)
    ends = sorted(set(entries)) + [len(data)]
    return [data[e:next(x for x in ends if x > e)] for e in entries]


def syscalls(args):
    """(name, n) for every call from the first one that opens book.dcx."""
    log = os.path.join(work, "count.log")
    subprocess.run([STRACE, "-f", "-qq", "-o", log, *args], capture_output=True, env=ENV, check=True)
    seen, points, started, main = {}, [], False, None
    for line in open(log):
        m = re.match(r"^(\d+)\s+(\w+)\(", line)
        if m is None:
            continue
        # strace counts calls per thread: the main thread's are the points.
        main = main or m.group(1)
        if m.group(1) != main:
            continue
        name = m.group(2)
        seen[name] = seen.get(name, 0) + 1
        started = started or (name == "openat" and "book.dcx" in line)
        if started and name not in ("exit_group", "exit"):
            points.append((name, seen[name]))
    return points


def stopped_run(args, call, n, act):
    """Runs args, stops it at the nth call of `call`, does act(), resumes.
    Whether it stopped, the exit status, and what pcx said."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        [STRACE, "-f", "-qq", "-o", "/dev/fd/%d" % write_end, "-e", "trace=" + call,
         "-e", "inject=%s:signal=STOP:when=%d" % (call, n), *args],
        stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, pass_fds=(write_end,), env=ENV)
    os.close(write_end)
    stopped = False
    with os.fdopen(read_end) as trace:
        for line in trace:
            if "stopped by SIGSTOP" in line and not stopped:
                stopped = True
                # A file the append already put in place is kept reachable
                # too: what happens to it now is the user's doing.
                if os.path.exists("book.dcx") and not any(
                        os.path.samefile("book.dcx", k) for k in ("keep-book", "keep-other")):
                    os.link("book.dcx", "keep-made")
                act()
                for child in open("/proc/%d/task/%d/children" % (process.pid, process.pid)).read().split():
                    os.kill(int(child), signal.SIGCONT)
    said = process.stderr.read().decode(errors="replace")
    return stopped, process.wait(), said


def check(what, rc, said, originals, new_page):
    files = {}
    for name in ("book.dcx", "moved.dcx", "keep-book", "keep-other", "keep-made"):
        if os.path.exists(name):
            files.setdefault(os.stat(name).st_ino, name)
    added = 0
    for name in files.values():
        data = open(name, "rb").read()
        pages = pages_of(data)
        base = max((o for o in originals if pages[:len(o)] == o), key=len, default=None)
        if base is None:
            fail("%s: %s lost or changed a page it held" % (what, name))
            continue
        extra = pages[len(base):]
        if any(p != new_page for p in extra) or len(extra) > len(new_page_set):
            fail("%s: %s holds %d pages it should not" % (what, name, len(extra)))
        added += len(extra)
    want = len(new_page_set) if rc == 0 else 0
    if added != want:
        fail("%s: exit %d, but the new pages are in the files %d times (said %r)" % (what, rc, added, said))
    if rc != 0 and not said.strip():
        fail("%s: exit %d without a word" % (what, rc))
    left = [n for n in os.listdir(".") if ".tmp-" in n]
    if left:
        fail("%s: left %s" % (what, left))
        for n in left:
            os.unlink(n)


def one_base(label, base, inputs):
    global new_page_set
    new_page_set = inputs
    args = [PCX, "encode", *inputs, "book.dcx", "--append", "-j", "1"]
    shutil.copy(base, "book.dcx")
    points = syscalls(args)
    original = pages_of(open(base, "rb").read())
    other = pages_of(open("other-base.pcx", "rb").read())
    new_page = pages_of(open("new-page.pcx", "rb").read())[0]
    runs = stops = whole = 0

    def rename():
        os.rename("book.dcx", "moved.dcx")

    def unlink():
        os.unlink("book.dcx")

    def replace():
        os.rename("other.pcx", "book.dcx")

    for op in (rename, unlink, replace):
        for call, n in points:
            for name in ("book.dcx", "moved.dcx", "keep-book", "keep-other", "keep-made", "other.pcx"):
                if os.path.exists(name):
                    os.unlink(name)
            shutil.copy(base, "book.dcx")
            os.link("book.dcx", "keep-book")
            shutil.copy("other-base.pcx", "other.pcx")
            os.link("other.pcx", "keep-other")
            stopped, rc, said = stopped_run(args, call, n, op)
            runs += 1
            stops += stopped
            whole += rc == 0
            check("%s, %s at %s %d" % (label, op.__name__, call, n), rc, said, [original, other, []], new_page)
    print("%s: %d runs (%d system calls x rename, unlink, replace), %d stopped and changed, %d exit 0" %
          (label, runs, len(points), stops, whole), flush=True)
    return runs


work = tempfile.mkdtemp()
os.chdir(work)
try:
    if STRACE is None or subprocess.run([STRACE, "-o", "/dev/null", "true"], capture_output=True).returncode != 0:
        print("skipped: strace cannot trace here")
        sys.exit(77)
    open("tiny.pgm", "wb").write(b"P5\n16 12\n255\n" + bytes(range(192)))
    open("grey.pgm", "wb").write(b"P5\n20 10\n255\n" + bytes((x * 13) % 256 for x in range(200)))
    subprocess.run([PCX, "encode", "tiny.pgm", "new-page.pcx"], check=True)
    subprocess.run([PCX, "encode", "grey.pgm", "other-base.pcx"], check=True)
    subprocess.run([PCX, "encode", "grey.pgm", "grey.pgm", "full.dcx"], check=True)
    one = open("other-base.pcx", "rb").read()
    open("compact.dcx", "wb").write(struct.pack("<IIII", MAGIC, 16, 16 + len(one), 0) + one + one)
    total = 0
    for label, base, inputs in (("DCX, full directory", "full.dcx", ["tiny.pgm"]),
                                ("plain PCX", "other-base.pcx", ["tiny.pgm"]),
                                ("DCX, compact directory", "compact.dcx", ["tiny.pgm"]),
                                ("DCX, full directory, two pages at once", "full.dcx", ["tiny.pgm", "tiny.pgm"])):
        total += one_base(label, base, inputs)
finally:
    os.chdir("/")
    shutil.rmtree(work)
print("append rename test: %d runs, %d failures" % (total, len(failures)))
sys.exit(1 if failures else 0)
