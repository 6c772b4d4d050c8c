#!/usr/bin/env python3
"""The files pcx replaces, with the real tool: an output that exists already
keeps its mode (and, as root, its owner); one the user could not open for
writing is refused; only regular files are replaced by a rename (a FIFO or a
character device is written as a stream, a socket or a folder is refused);
every output is synced before its rename; a signal while a temporary file is
being created leaves nothing behind; a killed widening leaves no copy, and a
copy an earlier run left is removed by the next append; a lent descriptor
that cannot be duplicated fails the append with a message instead of
waiting for ever.

usage: replace_outputs_test.py PATH/TO/pcx
"""
import fcntl
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading

PCX = os.path.abspath(sys.argv[1])
STRACE = shutil.which("strace")
SETPRIV = shutil.which("setpriv")
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
failures = []
checks = 0


def fail(text):
    failures.append(text)
    print("FAIL:", text, flush=True)


def expect(condition, text):
    global checks
    checks += 1
    if not condition:
        fail(text)


def pcx(*args, prefix=(), timeout=60):
    return subprocess.run([*prefix, PCX, *args], capture_output=True, env=ENV, timeout=timeout)


def leftovers():
    return [n for n in os.listdir(".") if ".tmp-" in n]


def traceable():
    return STRACE is not None and subprocess.run([STRACE, "-o", "/dev/null", "true"],
                                                 capture_output=True).returncode == 0


def kept_modes():
    """(command, output) rows: the mode, and as root the owner, stay."""
    rows = [("encode", ("encode", "tiny.pgm", "out.pcx"), "out.pcx"),
            ("encode, several pages", ("encode", "tiny.pgm", "tiny.pgm", "out.dcx"), "out.dcx"),
            ("decode", ("decode", "ref.pcx", "out.ppm"), "out.ppm"),
            ("decode to PNG", ("decode", "ref.pcx", "out.png"), "out.png"),
            ("split", ("split", "ref.dcx", "part-%d.pcx"), "part-1.pcx")]
    for label, args, out in rows:
        for mode in (0o600, 0o640, 0o664):
            open(out, "wb").write(b"old")
            os.chmod(out, mode)
            if os.geteuid() == 0:
                os.chown(out, 4321, 4321)
            r = pcx(*args)
            if r.returncode != 0 and label == "decode to PNG" and b"PNM only" in r.stderr:
                continue
            expect(r.returncode == 0, "%s over a %o file: %s" % (label, mode, r.stderr))
            st = os.stat(out)
            expect(stat.S_IMODE(st.st_mode) == mode, "%s over a %o file made it %o" % (label, mode, stat.S_IMODE(st.st_mode)))
            if os.geteuid() == 0:
                expect((st.st_uid, st.st_gid) == (4321, 4321), "%s as root gave the file to %d:%d" % (label, st.st_uid, st.st_gid))
            os.unlink(out)


def read_only_refused():
    """A 0444 file, as a user who cannot write it (root runs this as nobody)."""
    prefix = ()
    folder = os.path.abspath("ro")
    os.mkdir(folder)
    os.chmod(folder, 0o777)
    if os.geteuid() == 0:
        if SETPRIV is None:
            print("read-only outputs skipped: no setpriv to run as another user")
            return
        prefix = (SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups")
        # The other user must reach the tool and the folder (a build in a
        # private temporary folder, as a package build makes, is out of reach).
        if subprocess.run([*prefix, PCX, "--version"], capture_output=True, env=ENV).returncode != 0 or \
                subprocess.run([*prefix, "test", "-w", folder], capture_output=True).returncode != 0:
            print("read-only outputs skipped: user 65534 cannot reach the tool or this folder")
            return
    shutil.copy("tiny.pgm", folder)
    shutil.copy("ref.pcx", folder)
    os.chmod(folder + "/tiny.pgm", 0o644)
    os.chmod(folder + "/ref.pcx", 0o644)
    for args, out in ((("encode", folder + "/tiny.pgm", folder + "/out.pcx"), "out.pcx"),
                      (("decode", folder + "/ref.pcx", folder + "/out.ppm"), "out.ppm")):
        path = folder + "/" + out
        open(path, "wb").write(b"keep me")
        os.chmod(path, 0o444)
        r = pcx(*args, prefix=prefix)
        expect(r.returncode == 1 and b"not writable" in r.stderr,
               "%s over a read-only file: exit %d, said %r" % (args[0], r.returncode, r.stderr))
        expect(open(path, "rb").read() == b"keep me", "%s replaced a read-only file" % args[0])
        expect(not [n for n in os.listdir(folder) if ".tmp-" in n], "%s left a temporary file" % args[0])


def special_files():
    """A FIFO takes the bytes; a character device stays one; a socket and a
    folder are refused."""
    reference = open("ref.pcx", "rb").read()
    for args, out, want in ((("encode", "tiny.pgm"), "fifo.pcx", reference),
                            (("decode", "ref.pcx"), "fifo.ppm", open("ref.ppm", "rb").read())):
        os.mkfifo(out)
        got = []
        reader = threading.Thread(target=lambda: got.append(open(out, "rb").read()), daemon=True)
        reader.start()
        r = pcx(*args, out, timeout=30)
        reader.join(30)
        expect(r.returncode == 0, "%s into a FIFO: %s" % (args[0], r.stderr))
        expect(stat.S_ISFIFO(os.lstat(out).st_mode), "%s into a FIFO replaced it" % args[0])
        expect(got == [want], "%s into a FIFO: the reader got %d bytes, not %d" % (
            args[0], len(got[0]) if got else -1, len(want)))
        os.unlink(out)
    # A node of its own, never the system's: a faulty build would replace it.
    if os.geteuid() == 0:
        os.mknod("null.pcx", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        r = pcx("encode", "tiny.pgm", "null.pcx")
        expect(r.returncode == 0 and stat.S_ISCHR(os.lstat("null.pcx").st_mode),
               "encode to a character device: exit %d, %r" % (r.returncode, r.stderr))
        os.unlink("null.pcx")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind("sock.pcx")
    r = pcx("encode", "tiny.pgm", "sock.pcx")
    expect(r.returncode == 1 and b"not a regular file" in r.stderr and stat.S_ISSOCK(os.lstat("sock.pcx").st_mode),
           "encode over a socket: exit %d, %r" % (r.returncode, r.stderr))
    server.close()
    os.mkdir("folder.ppm")
    r = pcx("decode", "ref.pcx", "folder.ppm")
    expect(r.returncode != 0 and os.path.isdir("folder.ppm"), "decode over a folder: exit %d" % r.returncode)
    expect(not leftovers(), "special files left %s" % leftovers())


def synced_before_rename():
    """Every output that is renamed into place was synced first."""
    for args in (("encode", "tiny.pgm", "sync.pcx"), ("decode", "ref.pcx", "sync.ppm"),
                 ("split", "ref.dcx", "sync-%d.pcx"), ("pages", "ref.dcx", "sync.dcx")):
        log = "sync.log"
        subprocess.run([STRACE, "-f", "-qq", "-o", log, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                        PCX, *args], capture_output=True, env=ENV, check=True)
        calls = [re.sub(r"^\d+\s+", "", line) for line in open(log) if "(" in line]
        renames = [k for k, c in enumerate(calls) if c.startswith("rename")]
        expect(renames and all(any(c.startswith(("fsync", "fdatasync")) for c in calls[:k]) for k in renames),
               "%s renamed without a sync first: %s" % (args[0], calls))
        for n in os.listdir("."):
            if n.startswith("sync"):
                os.unlink(n)


def signal_while_creating():
    """SIGTERM right after the call that creates a temporary file: it is
    still removed."""
    for args, pattern in ((("encode", "tiny.pgm", "made.pcx"), "made.pcx.tmp-"),
                          (("decode", "ref.pcx", "made.ppm"), "made.ppm.tmp-"),
                          (("encode", "tiny.pgm", "made.dcx", "--append"), '"made.dcx", O_RDWR|O_CREAT|O_EXCL')):
        subprocess.run([STRACE, "-f", "-qq", "-o", "create.log", "-e", "trace=openat", PCX, *args],
                       capture_output=True, env=ENV, check=True)
        opens = [line for line in open("create.log") if "openat(" in line]
        number = next(k + 1 for k, line in enumerate(opens) if pattern in line)
        for n in os.listdir("."):
            if n.startswith("made."):
                os.unlink(n)  # the counting run's output
        r = subprocess.run([STRACE, "-f", "-o", "/dev/null", "-e", "trace=openat",
                            "-e", "inject=openat:signal=TERM:when=%d" % number, PCX, *args],
                           capture_output=True, env=ENV)
        expect(r.returncode == 143, "%s, SIGTERM at the temporary's creation: exit %d" % (args[0], r.returncode))
        expect(not leftovers() and not [n for n in os.listdir(".") if n.startswith("made.")],
               "%s, SIGTERM at the temporary's creation left %s" % (" ".join(args), os.listdir(".")))
        for n in os.listdir("."):
            if n.startswith("made."):
                os.unlink(n)
        for n in leftovers():
            os.unlink(n)


def widening_copies():
    """A killed widening leaves nothing; named copies an earlier run left are
    removed by the next append, unless their maker still holds them."""
    shutil.copy("ref.pcx", "wide.dcx")
    r = subprocess.run([STRACE, "-f", "-o", "/dev/null", "-e", "trace=copy_file_range,write",
                        "-e", "inject=copy_file_range:signal=KILL:when=1", PCX, "encode", "tiny.pgm", "wide.dcx",
                        "--append"], capture_output=True, env=ENV)
    expect(r.returncode != 0 and not leftovers(), "a killed widening left %s" % leftovers())
    expect(open("wide.dcx", "rb").read() == open("ref.pcx", "rb").read(), "a killed widening changed the file")
    open("wide.dcx.tmp-copy-a1b2c3", "wb").write(b"x" * 100000)
    held = open("wide.dcx.tmp-copy-d4e5f6", "wb")
    fcntl.flock(held, fcntl.LOCK_EX)
    r = pcx("encode", "tiny.pgm", "wide.dcx", "--append")
    expect(r.returncode == 0, "append beside old copies: %s" % r.stderr)
    expect(sorted(leftovers()) == ["wide.dcx.tmp-copy-d4e5f6"], "after the next append: %s" % leftovers())
    held.close()
    os.unlink("wide.dcx.tmp-copy-d4e5f6")


def failed_duplicate():
    """The kernel cannot duplicate the lent descriptor: a message, no wait."""
    subprocess.run([PCX, "encode", "tiny.pgm", "tiny.pgm", "lent-base.dcx"], check=True)
    before = open("lent-base.dcx", "rb").read()
    shutil.copy("lent-base.dcx", "lent.dcx")
    args = [PCX, "encode", "tiny.pgm", "lent.dcx", "--append"]
    subprocess.run([STRACE, "-f", "-qq", "-o", "dup.log", "-e", "trace=fcntl", *args], capture_output=True, env=ENV,
                   check=True)
    calls = [line for line in open("dup.log") if "fcntl(" in line]
    numbers = [k + 1 for k, line in enumerate(calls) if "F_DUPFD_CLOEXEC" in line]
    expect(numbers, "no duplicate of the lent descriptor seen: %s" % calls)
    for number in numbers:
        shutil.copy("lent-base.dcx", "lent.dcx")
        try:
            r = subprocess.run([STRACE, "-f", "-o", "/dev/null", "-e", "trace=fcntl",
                                "-e", "inject=fcntl:error=EMFILE:when=%d" % number, *args],
                               capture_output=True, env=ENV, timeout=20)
        except subprocess.TimeoutExpired:
            fail("a failed duplicate of the lent descriptor: pcx waited for ever")
            continue
        expect(r.returncode == 1 and r.stderr.count(b"\n") == 1 and b"lent.dcx" in r.stderr,
               "a failed duplicate: exit %d, said %r" % (r.returncode, r.stderr))
        expect(open("lent.dcx", "rb").read() == before, "a failed duplicate changed the file")


work = tempfile.mkdtemp()
os.chmod(work, 0o755)  # another user runs pcx in a folder inside
os.chdir(work)
try:
    open("tiny.pgm", "wb").write(b"P5\n16 12\n255\n" + bytes(range(192)))
    subprocess.run([PCX, "encode", "tiny.pgm", "ref.pcx"], check=True)
    subprocess.run([PCX, "encode", "tiny.pgm", "tiny.pgm", "ref.dcx"], check=True)
    subprocess.run([PCX, "decode", "ref.pcx", "ref.ppm"], check=True)
    kept_modes()
    read_only_refused()
    special_files()
    if traceable():
        synced_before_rename()
        signal_while_creating()
        widening_copies()
        failed_duplicate()
    else:
        print("syncs, signals and injected failures skipped: strace cannot trace here")
finally:
    os.chdir("/")
    shutil.rmtree(work)
print("replace outputs test: %d checks, %d failures" % (checks, len(failures)))
sys.exit(1 if failures else 0)
