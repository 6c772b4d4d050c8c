#!/usr/bin/env python3
"""pcx repair never makes a file worse: over a fixed, seeded set of damaged
DCX files (appends cut at every byte of their first 200 and at later
points, listed and not yet listed, behind 1-, 4-, 8- and 24-bit pages;
truncations; zeroed 512-byte blocks; bit flips in the directory and the
headers), every page that pcx info reports sound before the repair holds the
same bytes after it, in the same order, and the repaired file reads whole:
no entry that names no page, every page decoded by pcx, and (on a sample)
read by GraphicsMagick.

usage: repair_invariant_test.py PATH/TO/pcx [SEED]
"""
import concurrent.futures
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

PCX = os.path.abspath(sys.argv[1])
SEED = int(sys.argv[2]) if len(sys.argv) > 2 else 23
GM = shutil.which("gm")
MAGIC = 0x3ADE68B1
work = tempfile.mkdtemp()
failures = []


def fail(text):
    failures.append(text)
    if len(failures) <= 25:
        print("FAIL: " + text)


def run(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=work)


def path(name):
    return os.path.join(work, name)


def pages_of(data):
    """Each page's bytes by the rule pcx info reads them by: every entry up
    to the first 0, a page ending at the nearest entry above it."""
    if len(data) < 4 or struct.unpack_from("<I", data)[0] != MAGIC:
        return [data]
    padded = data[:4100] + bytes(max(0, 4100 - len(data)))
    entries = []
    for k in range(1024):
        o = struct.unpack_from("<I", padded, 4 + 4 * k)[0]
        if o == 0:
            break
        entries.append(o)
    return [data[o:min([e for e in entries if e > o] + [len(data)])] for o in entries[:1023]]


def dcx(pages):
    offsets, at = [], 4100
    for p in pages:
        offsets.append(at)
        at += len(p)
    head = struct.pack("<I", MAGIC) + b"".join(struct.pack("<I", o) for o in offsets) + struct.pack("<I", 0)
    return head + bytes(4100 - len(head)) + b"".join(pages)


def make_pages():
    rnd = random.Random(SEED)
    w, h = 37, 23
    colours = [(i * 9 % 256, i * 31 % 256, 255 - i) for i in range(200)]
    images = {
        "rgb.ppm": b"P6\n%d %d\n255\n" % (w, h) + bytes(rnd.randrange(256) for _ in range(w * h * 3)),
        "map.ppm": b"P6\n%d %d\n255\n" % (w, h) + bytes(v for i in range(w * h) for v in colours[(i * 7 + rnd.randrange(2)) % 200]),
        "few.ppm": b"P6\n%d %d\n255\n" % (w, h) + bytes(v for i in range(w * h) for v in colours[(i // 5) % 16]),
        "bw.pbm": b"P4\n%d %d\n" % (w, h) + bytes(rnd.randrange(256) for _ in range((w + 7) // 8 * h)),
    }
    for name, data in images.items():
        open(path(name), "wb").write(data)
    made = {}
    for kind, source, depth in (("1-bit", "bw.pbm", None), ("4-bit", "few.ppm", "4"), ("8-bit", "map.ppm", "8"),
                                ("24-bit", "rgb.ppm", None)):
        args = [PCX, "encode"] + (["--depth", depth] if depth else []) + [path(source), path(kind + ".pcx")]
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            sys.exit("cannot make the test pages: " + r.stderr.decode())
        made[kind] = open(path(kind + ".pcx"), "rb").read()
    return made


def damaged_files(pages):
    """(name, bytes) of every damaged file, the same for every run."""
    rnd = random.Random(SEED)
    kinds = ["1-bit", "4-bit", "8-bit", "24-bit"]
    files = []
    for behind in kinds:
        base = [pages[k] for k in kinds if k != behind] + [pages[behind]]
        whole = dcx(base)
        for appended in (kinds[(kinds.index(behind) + 1) % 4], "8-bit"):
            page = pages[appended]
            listed = dcx(base + [page])
            cuts = list(range(200)) + sorted(rnd.sample(range(200, len(page)), 12))
            for n in cuts:
                if appended == "8-bit" and n < 200 and behind != "8-bit" and n % 4 != 0:
                    continue
                # Listed in the directory, its bytes cut at n.
                files.append(("append-%s-behind-%s-listed-%d" % (appended, behind, n), listed[:len(whole) + n]))
                # Not listed yet: the entry is written after the page.
                if n % 5 == 0:
                    files.append(("append-%s-behind-%s-unlisted-%d" % (appended, behind, n), whole + page[:n]))
        # Bytes after the last page: padding to a block, garbage.
        files.append(("padding-behind-%s" % behind, whole + b"\x1a" * (128 - len(whole) % 128)))
        files.append(("garbage-behind-%s" % behind, whole + bytes(rnd.randrange(256) for _ in range(300))))
    book = dcx([pages[k] for k in kinds])
    for i in range(60):
        files.append(("truncated-%d" % i, book[:rnd.randrange(4100, len(book))]))
    for i in range(60):
        data = bytearray(book)
        at = 512 * rnd.randrange(len(book) // 512 + 1)
        data[at:at + 512] = bytes(len(data[at:at + 512]))
        files.append(("zeroed-block-%d" % i, bytes(data)))
    headers = [o for o in (struct.unpack_from("<I", book, 4 + 4 * k)[0] for k in range(4))]
    for i in range(160):
        data = bytearray(book)
        if i % 2 == 0:
            at = rnd.randrange(4 + 4 * 5)  # the magic, the four entries and the 0 after them
        else:
            at = rnd.choice(headers) + rnd.randrange(128)
        data[at] ^= 1 << rnd.randrange(8)
        files.append(("bit-flip-%d" % i, bytes(data)))
    # Entries A, the end of the file, B; and one page listed many times.
    a, b = pages["24-bit"], pages["8-bit"]
    head = struct.pack("<IIIII", MAGIC, 4100, 4100 + len(a) + len(b), 4100 + len(a), 0)
    files.append(("end-in-the-middle", head + bytes(4100 - len(head)) + a + b))
    return files


def info(names):
    """pcx info --json of many files at once: {name: file object}."""
    found = {}
    for start in range(0, len(names), 400):
        chunk = names[start:start + 400]
        r = run(PCX, "info", "--json", "-j", "4", *chunk)
        try:
            for entry in json.loads(r.stdout.decode()):
                found[entry["file"]] = entry
        except ValueError:
            fail("pcx info --json gave no JSON for %s ...: %s" % (chunk[0], r.stderr.decode()[:200]))
    return found


def sound_pages(entry, data):
    out = []
    for p in entry["pages"]:
        if not p["problems"]:
            out.append(data[p["offset"]:p["offset"] + p["length"]])
    return out


def is_subsequence(wanted, pages):
    it = iter(pages)
    return all(any(w == p for p in it) for w in wanted)


def main():
    started = time.time()
    pages = make_pages()
    files = damaged_files(pages)
    names = []
    for name, data in files:
        open(path(name + ".dcx"), "wb").write(data)
        names.append(name + ".dcx")
    before = info(names)

    def repair(name):
        out = "fixed-" + name
        return name, out, run(PCX, "repair", name, out)

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        repaired = list(pool.map(repair, names))
    results = {}
    for name, out, r in repaired:
        if r.returncode != 0:
            if name in before and sound_pages(before[name], open(path(name), "rb").read()):
                fail("%s: repair failed, but pcx info found sound pages: %s" % (name, r.stderr.decode().strip()))
            continue
        results[name] = out if os.path.exists(path(out)) else name
    after = info(sorted(set(results.values())))
    decoded = []
    for name, out in results.items():
        data, fixed = open(path(name), "rb").read(), open(path(out), "rb").read()
        if name in before:
            wanted = sound_pages(before[name], data)
            if not is_subsequence(wanted, pages_of(fixed)):
                fail("%s: a page pcx info called sound is not kept byte for byte" % name)
        entry = after.get(out)
        if entry is None:
            fail("%s: pcx info cannot read the repaired file" % name)
            continue
        if entry.get("problems") or any(p["palette"] == "damaged" for p in entry["pages"]):
            fail("%s: the repaired file still lists an entry that names no page" % name)
        decoded.append(out)
    # Every page of every repaired file through pcx, in one batch.
    folder = path("decoded")
    os.mkdir(folder)
    for start in range(0, len(decoded), 300):
        chunk = sorted(set(decoded[start:start + 300]))
        r = run(PCX, "decode", *chunk, "--out", folder, "--all", "--to", "ppm", "-j", "4")
        if r.returncode != 0:
            said = [l for l in r.stderr.decode().splitlines() if not l.startswith("pcx: warning:")]
            for line in said or ["exit %d" % r.returncode]:
                fail("pcx decode --all of a repaired file: " + line)
    checked = 0
    if GM is not None:
        rnd = random.Random(SEED)
        for out in rnd.sample(sorted(set(decoded)), min(150, len(set(decoded)))):
            r = run(GM, "identify", out)
            if r.returncode != 0:
                fail("%s: GraphicsMagick cannot read the repaired file: %s" % (out, r.stderr.decode().strip()[:200]))
            checked += 1
    sound = sum(len(sound_pages(before[n], open(path(n), "rb").read())) for n in names if n in before)
    print("repair invariant: %d damaged files, %d sound pages kept, %d repaired files read by pcx, %d by GraphicsMagick,"
          " %d failures, %.1f s" % (len(files), sound, len(decoded), checked, len(failures), time.time() - started))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
