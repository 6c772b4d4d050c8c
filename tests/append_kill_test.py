#!/usr/bin/env python3
"""Appends that are killed, cut by a file size limit, or raced, with the real
pcx tool: no page that was in the file is ever lost, pixels and palette alike,
and the file always takes one more page afterwards.

For each base file (a plain 8-bit PCX file, a plain 24-bit one, a DCX file
with a full directory and one with a compact directory):
  - ROUNDS appends killed (SIGKILL) at a random moment of their run;
  - appends under a file size limit at every 4 KiB step up to the final size,
    where a failed one leaves the file byte for byte as it was (a first
    append leaves no file);
  - appends of one page and of three at once killed at their Nth write, for
    every N, and at their copy, sync, link and rename (strace's fault
    injection, where strace can trace), and a SIGTERM or SIGINT in the middle
    of a page, after which the file is byte for byte as it was;
after each, every old page must decode as before (through pcx, and through
GraphicsMagick where it is installed), and the next append must succeed
and leave no page with a problem (it cuts what the interruption left).
Then two first appends of one missing file at once, twenty times, and eight
at once: every page lands. Then appends onto files that are neither PCX nor
DCX: refused, the file byte for byte as it was.

usage: append_kill_test.py PATH/TO/pcx [ROUNDS]
"""
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

PCX = os.path.abspath(sys.argv[1])
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 30
GM = shutil.which("gm")
STRACE = shutil.which("strace")
failures = []


# LeakSanitizer cannot run under ptrace; the traced runs go without it.
TRACED_ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def run(*args, limit_kib=None, check=True):
    def limit():
        import resource
        if limit_kib is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_kib * 1024, limit_kib * 1024))
    env = TRACED_ENV if args[0] == STRACE else None
    r = subprocess.run(args, capture_output=True, preexec_fn=limit, env=env)
    if check and r.returncode != 0:
        raise RuntimeError(" ".join(args) + ": " + r.stderr.decode(errors="replace"))
    return r


def fail(text):
    failures.append(text)
    print("FAIL:", text, flush=True)


def page_count(path):
    r = run(PCX, "info", path, check=False)
    # An entry that names no page (an append stopped after its directory
    # write) is listed as such, and is not a page.
    # A line per entry; its problems may say "page" too.
    lines = [l for l in r.stdout.decode().splitlines() if re.match(re.escape(path) + r" page \d+: ", l)]
    return sum(1 for l in lines if not re.match(re.escape(path) + r" page \d+: no page", l))


def decoded(path, pages):
    """Every page through pcx (PPM bytes), None for one that does not decode."""
    out = []
    for p in range(1, pages + 1):
        target = os.path.join(work, "check.ppm")
        r = run(PCX, "decode", "--page", str(p), path, target, check=False)
        out.append(open(target, "rb").read() if r.returncode == 0 else None)
        if os.path.exists(target):
            os.unlink(target)
    return out


def gm_decoded(path, pages):
    if GM is None:
        return None
    out = []
    for p in range(pages):
        r = run(GM, "convert", "%s[%d]" % (path, p), "ppm:-", check=False)
        out.append(r.stdout if r.returncode == 0 else None)
    return out


def make_inputs(prefix, w, h):
    rnd = random.Random(7)
    noise = bytes(rnd.randrange(256) for _ in range(w * h * 3))
    open(prefix + "photo.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + noise)
    colours = [bytes((i * 37 % 256, i * 91 % 256, i * 13 % 256)) for i in range(200)]
    rows = b"".join(colours[(x // 3 + y * 7 + rnd.randrange(3)) % 200] for y in range(h) for x in range(w))
    open(prefix + "map.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rows)


def make_bases(prefix):
    run(PCX, "encode", "--depth", "8", prefix + "map.ppm", prefix + "plain8.pcx")
    run(PCX, "encode", prefix + "photo.ppm", prefix + "plain24.pcx")
    run(PCX, "encode", prefix + "map.ppm", prefix + "photo.ppm", prefix + "full.dcx")
    one, two = open(prefix + "plain8.pcx", "rb").read(), open(prefix + "plain24.pcx", "rb").read()
    compact = struct.pack("<IIII", 0x3ADE68B1, 16, 16 + len(one), 0) + one + two
    open(prefix + "compact.dcx", "wb").write(compact)
    return [("plain 8-bit", prefix + "plain8.pcx", 1), ("plain 24-bit", prefix + "plain24.pcx", 1),
            ("DCX, full directory", prefix + "full.dcx", 2), ("DCX, compact directory", prefix + "compact.dcx", 2)]


def leftovers(folder):
    return [n for n in os.listdir(folder) if ".tmp-" in n]


def check_after(name, what, path, pages, before, gm_before):
    """The old pages as before (through GraphicsMagick too when gm_before is
    given), and one more append succeeds."""
    now = decoded(path, pages)
    for p in range(pages):
        if now[p] != before[p]:
            fail("%s, %s: page %d %s" % (name, what, p + 1, "lost" if now[p] is None else "changed"))
    gm_now = gm_decoded(path, pages)
    if gm_before is not None:
        for p in range(pages):
            if gm_now[p] != gm_before[p]:
                fail("%s, %s: GraphicsMagick reads page %d differently" % (name, what, p + 1))
    check_repair(name, what, path, pages, before, gm_before)
    count = page_count(path)
    r = run(PCX, "encode", "new.pgm", path, "--append", check=False)
    if r.returncode != 0:
        fail("%s, %s: the next append failed: %s" % (name, what, r.stderr.decode().strip()))
        return
    if page_count(path) != count + 1:
        fail("%s, %s: the next append did not add a page" % (name, what))
    if decoded(path, pages) != before:
        fail("%s, %s: the next append changed an old page" % (name, what))
    # What the interruption left behind the last page is cut by that append.
    problems = [p["problems"] for p in json.loads(run(PCX, "info", "--json", path, check=False).stdout)[0]["pages"]]
    if any(problems):
        fail("%s, %s: after the next append: %r" % (name, what, problems))


def check_repair(name, what, path, pages, before, gm_before):
    """Whatever the interruption left, pcx repair makes a file that pcx and
    GraphicsMagick read whole, with every old page as it was."""
    repaired = os.path.join(work, "repaired.dcx")
    r = run(PCX, "repair", path, repaired, check=False)
    if r.returncode != 0:
        fail("%s, %s: repair failed: %s" % (name, what, r.stderr.decode().strip()))
        return
    if not os.path.exists(repaired):
        repaired = path  # it needed no repair
    info = json.loads(run(PCX, "info", "--json", repaired).stdout)[0]["pages"]
    if any(p["problems"] for p in info) or len(info) < pages:
        fail("%s, %s: the repaired file is not whole: %r" % (name, what, info))
    if decoded(repaired, pages) != before:
        fail("%s, %s: repair changed an old page" % (name, what))
    if gm_before is not None and GM is not None and gm_decoded(repaired, len(info))[:pages] != gm_before:
        fail("%s, %s: GraphicsMagick reads the repaired file differently" % (name, what))
    if repaired != path:
        os.unlink(repaired)


def killed_appends(name, base, pages):
    """Kills at random moments of the run; the base is large enough that the
    copy and the move take most of it."""
    shutil.copy(base, "work.dcx")
    before, gm_before = decoded("work.dcx", pages), gm_decoded("work.dcx", pages)
    start = time.monotonic()
    run(PCX, "encode", "new.pgm", "work.dcx", "--append")
    duration = time.monotonic() - start
    for k in range(ROUNDS):
        shutil.copy(base, "work.dcx")
        process = subprocess.Popen([PCX, "encode", "new.pgm", "work.dcx", "--append"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(random.uniform(0, duration * 1.2))
        process.send_signal(signal.SIGKILL)
        process.wait()
        for leftover in leftovers("."):  # a kill leaves the copy it was making
            os.unlink(leftover)
        # GraphicsMagick on every fifth round: it is the slow reader here.
        check_after(name, "killed (round %d)" % k, "work.dcx", pages, before, gm_before if k % 5 == 0 else None)
    print("%s: %d kills at random moments of a %.0f ms run" % (name, ROUNDS, duration * 1000), flush=True)


def limited_appends(name, base, pages):
    """A file size limit at every 4 KiB step up to the final size."""
    shutil.copy(base, "work.dcx")
    before, gm_before = decoded("work.dcx", pages), gm_decoded("work.dcx", pages)
    run(PCX, "encode", "new.pgm", "work.dcx", "--append")
    final_size = os.path.getsize("work.dcx")
    limits = 0
    for kib in range(4, (final_size + 1023) // 1024 + 4, 4):
        shutil.copy(base, "work.dcx")
        r = run(PCX, "encode", "new.pgm", "work.dcx", "--append", limit_kib=kib, check=False)
        if r.returncode != 0:
            message = r.stderr.decode()
            if "File too large" not in message or message.count("\n") != 1 or "work.dcx is unchanged" not in message:
                fail("%s, limit %d KiB: said %r" % (name, kib, message))
            if open("work.dcx", "rb").read() != open(base, "rb").read():
                fail("%s, limit %d KiB: the failed append changed the file" % (name, kib))
            if leftovers("."):
                fail("%s, limit %d KiB: left %s" % (name, kib, leftovers(".")))
        limits += 1
        check_after(name, "size limit %d KiB" % kib, "work.dcx", pages, before, gm_before)
    print("%s: %d file size limits up to %d bytes" % (name, limits, final_size), flush=True)


def limited_first_appends():
    """A first append (no file yet) under every 4 KiB file size limit: it
    either makes the whole file or leaves none."""
    run(PCX, "encode", "new.pgm", "first.dcx", "--append")
    final_size = os.path.getsize("first.dcx")
    whole = open("first.dcx", "rb").read()
    limits = 0
    for kib in range(4, (final_size + 1023) // 1024 + 4, 4):
        os.unlink("first.dcx")
        r = run(PCX, "encode", "new.pgm", "first.dcx", "--append", limit_kib=kib, check=False)
        limits += 1
        if r.returncode != 0:
            if b"File too large" not in r.stderr or os.path.exists("first.dcx") or leftovers("."):
                fail("new file, limit %d KiB: said %r, left %s" % (kib, r.stderr, os.listdir(".")))
            open("first.dcx", "wb").write(whole)
        elif open("first.dcx", "rb").read() != whole:
            fail("new file, limit %d KiB: exit 0 with a different file" % kib)
    os.unlink("first.dcx")
    print("new file: %d file size limits up to %d bytes" % (limits, final_size), flush=True)


def kill_points(name, base, pages, inputs=("tiny.pgm",)):
    """SIGKILL on entry to the Nth write for every N, and to each copy, sync,
    link and rename, through strace's fault injection."""
    args = [PCX, "encode", *inputs, "work.dcx", "--append"]
    name = name if len(inputs) == 1 else "%s, %d pages at once" % (name, len(inputs))
    shutil.copy(base, "work.dcx")
    before, gm_before = decoded("work.dcx", pages), gm_decoded("work.dcx", pages)
    # strace counts calls per thread: only the main thread's are points (the
    # pages are written there; a sanitizer's own threads write too).
    log = os.path.join(work, "calls.log")
    run(STRACE, "-f", "-qq", "-o", log, "-e", "trace=execve,write,copy_file_range,fsync,linkat,rename", *args)
    calls, main = {}, None
    for line in open(log):
        fields = line.replace("(", " ").split()
        main = main or fields[0]  # the execve
        if len(fields) < 2 or fields[1] not in ("write", "copy_file_range", "fsync", "linkat", "rename"):
            continue
        if fields[0] == main:
            calls[fields[1]] = calls.get(fields[1], 0) + 1
    points = [("write", n) for n in range(1, calls.get("write", 0) + 1)]
    points += [(call, n) for call in ("copy_file_range", "fsync", "linkat", "rename")
               for n in range(1, calls.get(call, 0) + 1)]
    for call, n in points:
        shutil.copy(base, "work.dcx")
        r = run(STRACE, "-f", "-o", "/dev/null", "-e", "trace=" + call,
                "-e", "inject=%s:signal=KILL:when=%d" % (call, n), *args, check=False)
        if r.returncode == 0:
            fail("%s: the append was not killed at %s %d" % (name, call, n))
        for leftover in leftovers("."):
            os.unlink(leftover)
        check_after(name, "killed at %s %d" % (call, n), "work.dcx", pages, before, gm_before)
    print("%s: killed at each of %d points (%s)" % (name, len(points), ", ".join(
        "%d %s" % (v, k) for k, v in sorted(calls.items()))), flush=True)


def signalled_appends():
    """SIGTERM or SIGINT in the middle of a run, in place or through a copy:
    exit 128 + N, and the file byte for byte as it was, so that a script
    that runs the append again adds each page once. At any later write (the
    commit) the run finishes instead and exits 0 with every page in."""
    runs = 0
    for name, base in (("in place", "small-full.dcx"), ("through a copy", "small-plain24.pcx")):
        for number, sig in ((6, "TERM"), (7, "INT"), (20, "INT")):
            shutil.copy(base, "work.dcx")
            before = open("work.dcx", "rb").read()
            pages = page_count("work.dcx")
            r = run(STRACE, "-f", "-o", "/dev/null", "-e", "trace=write",
                    "-e", "inject=write:signal=%s:when=%d" % (sig, number),
                    PCX, "encode", "tiny.pgm", "tiny.pgm", "tiny.pgm", "work.dcx", "--append", check=False)
            runs += 1
            what = "SIG%s %s at write %d" % (sig, name, number)
            if leftovers("."):
                fail("%s: left %s" % (what, leftovers(".")))
            now = page_count("work.dcx")
            if r.returncode == 0:
                if now != pages + 3:
                    fail("%s: exit 0 with %d pages, not %d" % (what, now, pages + 3))
                continue
            if r.returncode != 128 + getattr(signal, "SIG" + sig):
                fail("%s: exit %d" % (what, r.returncode))
            if open("work.dcx", "rb").read() != before:
                fail("%s: the file changed (%d pages, had %d)" % (what, now, pages))
            if name == "in place" and b"stopped by SIG%s; work.dcx is unchanged" % sig.encode() not in r.stderr:
                fail("%s: said %r" % (what, r.stderr))
    print("signals: %d runs, each either whole with exit 0 or stopped with the file unchanged" % runs, flush=True)


def racing_first_appends():
    for k in range(20):
        if os.path.exists("race.dcx"):
            os.unlink("race.dcx")
        a = subprocess.Popen([PCX, "encode", "new.pgm", "race.dcx", "--append"], stderr=subprocess.DEVNULL)
        b = subprocess.Popen([PCX, "encode", "small-map.ppm", "race.dcx", "--append"], stderr=subprocess.DEVNULL)
        if a.wait() == 0 and b.wait() == 0 and page_count("race.dcx") != 2:
            fail("two first appends, run %d: %d pages" % (k, page_count("race.dcx")))
    os.unlink("race.dcx")
    writers = [subprocess.Popen([PCX, "encode", "new.pgm", "race.dcx", "--append"], stderr=subprocess.PIPE)
               for _ in range(8)]
    said = [w.communicate()[1].decode() for w in writers]
    if any(w.returncode != 0 for w in writers) or page_count("race.dcx") != 8:
        fail("eight appends onto a new file: %d pages" % page_count("race.dcx"))
    for text in said:
        if text and text.strip() != "pcx: waiting for another writer of race.dcx":
            fail("a waiting writer said %r" % text)
    print("races: 20 pairs of first appends and 8 at once, every page landed", flush=True)


def foreign_files():
    rnd = random.Random(3)
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples",
                             sorted(os.listdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples")))[0]),
                "picture.dcx")
    # Named as DCX files, so that only their content can tell.
    open("notes.dcx", "w").write("shopping list\n")
    # Its first byte is that of a PCX header (10), the next is not.
    open("newline.dcx", "w").write("\nhello, world\n")
    open("noise.dcx", "wb").write(bytes(rnd.randrange(256) for _ in range(20000)))
    for name in ("picture.dcx", "notes.dcx", "newline.dcx", "noise.dcx"):
        before = open(name, "rb").read()
        r = run(PCX, "encode", "new.pgm", name, "--append", check=False)
        if r.returncode == 0 or b"is not a PCX or DCX file; nothing was appended" not in r.stderr:
            fail("append onto %s: exit %d, said %r" % (name, r.returncode, r.stderr))
        if open(name, "rb").read() != before:
            fail("append onto %s changed it" % name)
    print("foreign files: refused, unchanged", flush=True)


work = tempfile.mkdtemp()
os.chdir(work)
try:
    make_inputs("large-", 800, 600)
    make_inputs("small-", 220, 160)
    open("new.pgm", "wb").write(b"P5\n300 200\n255\n" + bytes((x * y) % 251 for y in range(200) for x in range(300)))
    for name, base, pages in make_bases("large-"):
        killed_appends(name, base, pages)
    open("tiny.pgm", "wb").write(b"P5\n16 12\n255\n" + bytes(range(192)))
    for name, base, pages in make_bases("small-"):
        limited_appends(name, base, pages)
    limited_first_appends()
    traceable = STRACE is not None and run(STRACE, "-o", "/dev/null", "true", check=False).returncode == 0
    for name, base, pages in make_bases("small-") if traceable else []:
        kill_points(name, base, pages)
    # Room for one more entry but not for three: the whole run goes through a
    # copy rather than widening in place at its second page.
    one, two = open("small-plain8.pcx", "rb").read(), open("small-plain24.pcx", "rb").read()
    open("small-room1.dcx", "wb").write(struct.pack("<IIIII", 0x3ADE68B1, 20, 20 + len(one), 0, 0) + one + two)
    batch_bases = make_bases("small-") + [("DCX, room for one more entry", "small-room1.dcx", 2)]
    for name, base, pages in batch_bases if traceable else []:
        kill_points(name, base, pages, ("tiny.pgm", "tiny.pgm", "tiny.pgm"))
    if traceable:
        signalled_appends()
    else:
        print("kills at every write skipped: strace cannot trace here", flush=True)
    racing_first_appends()
    foreign_files()
finally:
    os.chdir("/")
    shutil.rmtree(work)
print("append kill test: %d failures" % len(failures))
sys.exit(1 if failures else 0)
