#!/usr/bin/env python3
"""Measure Trelmont and its peers on every benchmark set and print one table per set.

Started by bench/run; bench/README.md says what is measured and what to keep in mind. Sets:
  openssl  the libssl3 + openssl update between two versions apt offers (Debian packages)
  postgresql  the postgresql-15 update between two versions apt offers (Debian packages)
  llvm     libLLVM-15.so.1 -> libLLVM-16.so.1 (libllvm15, libllvm16), one file pair
  tree     a synthetic tree of 100,000 small files, about 30% of them changed (seeded)
  big1g    a synthetic 1 GB file pair (--big; made in /tmp and removed afterwards)
  big3g5   a synthetic 3.5 GB file pair (--huge; made in /tmp and removed afterwards)
Downloads, unpacked packages and the synthetic trees are kept in the cache folder
(~/.cache/trelmont-bench, or $TRELMONT_BENCH_CACHE) and made only once.
"""

import argparse
import functools
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
import update_bench as ub  # noqa: E402  (tools, tree classification, per-file peers)

CACHE = os.environ.get("TRELMONT_BENCH_CACHE",
                       os.path.join(os.path.expanduser("~"), ".cache", "trelmont-bench"))
TIME = "/usr/bin/time"
MIB = 1024 * 1024
# Peers run once per changed file up to this many files; above it they get one tar of each tree.
PER_FILE_LIMIT = 3000
# The builder cuts contents into blocks at an anchor byte, each at least this long
# (kMinBlockLength in src/engine/block_index.cc); the memory goal allows this much per block.
MIN_BLOCK_LENGTH = 50
BLOCK_RECORD_BYTES = 16
# Files above this size are left to the classic rules by the fine builder (kFineBuilderMaxSize).
FINE_BUILDER_MAX_SIZE = 256 * MIB
FIXED_TIME = 1704067200  # 2024-01-01: every synthetic file that does not change keeps it
# The goals by core count (--cores): apply / durable copy, tree build / gzip -6 of its document.
APPLY_GOAL = {2: 1.6, 4: 1.3}
TREE_BUILD_GOAL = {2: 1.3, 4: 1.0}
LARGE_BUILD_GOAL = 5.0  # large pair build / read once, on 4 cores
LARGE_APPLY_GOAL = 2.0  # 1 GB pair apply / durable copy
PEER_BUILD_GOAL = 0.3  # build / the fastest peer's build, on the per-file sets
# The second patch format (--format 2): patch bytes at most 0.9 of the best peer's; build at most
# the best peer's build and 3 times the classic build; apply at most the apply goal; memory.
FORMAT2_BYTES_GOAL = 0.9
FORMAT2_CLASSIC_BUILD_GOAL = 3.0
# HDiffPatch in directory mode with zstd cannot be built here (its source is not a Debian
# package): its patch bytes on the sets as measured on 4 cores stand in as the reference.
HDIFFPATCH_REFERENCE = {"openssl": 1_343_317, "postgresql": 5_200_382, "llvm": 22_177_249,
                        "tree100k": 4_353_499}
# The largest window a second-format stream asks the apply to hold (2^27 bytes).
FORMAT2_WINDOW = 128 * MIB

# --cores N: the Trelmont rows and the floors run under taskset on the first N cores this
# process may use; empty when every core is allowed.
PIN = []
CORES = os.cpu_count()
MEDIAN = False


def pinned(cmd):
    return PIN + list(cmd)


def say(text):
    print(text, file=sys.stderr, flush=True)


class BenchError(Exception):
    """A set cannot be measured as asked (its input is not what the tables would claim)."""


# ---------------------------------------------------------------------------------------------
# Timing


class Run:
    """One program run: wall seconds, peak resident set in KiB, exit code, error output, and the
    peak of its private (anonymous) memory in KiB when it was sampled."""

    def __init__(self, seconds=0.0, peak_kb=0, rc=0, err="", anon_kb=None):
        self.seconds, self.peak_kb, self.rc, self.err = seconds, peak_kb, rc, err
        self.anon_kb = anon_kb


def peak_kb(report):
    """The peak resident set in KiB that /usr/bin/time wrote to `report` (0 when it wrote none)."""
    with open(report) as f:
        lines = [line for line in f.read().splitlines() if line.strip()]
    try:
        return int(lines[-1])
    except (IndexError, ValueError):
        return 0


def rss_anon_kb(pid):
    """RssAnon of a running process in KiB, or None once it has gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return None


def timed_sampled(cmd, interval=0.02):
    """Like timed, and reads the program's RssAnon every `interval` seconds while it runs: the
    peak of its private memory, which the peak resident set (%M) mixes with the pages of mapped
    files."""
    fd, report = tempfile.mkstemp(prefix="bench-time-")
    os.close(fd)
    try:
        with tempfile.TemporaryFile("w+") as err:
            start = time.perf_counter()
            p = subprocess.Popen([TIME, "-f", "%M", "-o", report, *cmd],
                                 stdout=subprocess.DEVNULL, stderr=err)
            children = f"/proc/{p.pid}/task/{p.pid}/children"
            child, anon = None, 0
            while p.poll() is None:
                if child is None:
                    try:
                        with open(children) as f:
                            child = (f.read().split() or [None])[0]
                    except OSError:
                        pass
                if child is not None:
                    anon = max(anon, rss_anon_kb(child) or 0)
                time.sleep(interval)
            seconds = time.perf_counter() - start
            err.seek(0)
            text = err.read()
        kb = peak_kb(report)
        return Run(seconds, kb, p.returncode, text, anon if child is not None else None)
    finally:
        os.unlink(report)


def timed(cmd, stdout=None, cwd=None, stdin=None):
    """Runs cmd under /usr/bin/time (for its %M); the seconds are the wall clock around it."""
    fd, report = tempfile.mkstemp(prefix="bench-time-")
    os.close(fd)
    try:
        start = time.perf_counter()
        r = subprocess.run([TIME, "-f", "%M", "-o", report, *cmd], cwd=cwd, stdin=stdin,
                           stdout=stdout if stdout is not None else subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        seconds = time.perf_counter() - start
        kb = peak_kb(report)
        return Run(seconds, kb, r.returncode, r.stderr)
    finally:
        os.unlink(report)


class Figures:
    """What one tool did on one set: bytes, build and apply time and peak memory."""

    def __init__(self, name):
        self.name = name
        self.bytes = None
        self.build = None  # seconds
        self.build_kb = 0
        self.apply = None
        self.apply_kb = 0
        self.build_anon_kb = None  # peak RssAnon, where sampled
        self.apply_anon_kb = None
        self.note = ""
        self.problems = []

    def add_build(self, run):
        self.build = (self.build or 0.0) + run.seconds
        self.build_kb = max(self.build_kb, run.peak_kb)
        if run.anon_kb is not None:
            self.build_anon_kb = max(self.build_anon_kb or 0, run.anon_kb)

    def add_apply(self, run):
        self.apply = (self.apply or 0.0) + run.seconds
        self.apply_kb = max(self.apply_kb, run.peak_kb)
        if run.anon_kb is not None:
            self.apply_anon_kb = max(self.apply_anon_kb or 0, run.anon_kb)

    def keep_best(self, other, median=False):
        """Fastest time of the rounds (or, with `median`, the median of the rounds so far),
        largest memory."""
        for part in ("build", "apply"):
            a, b = getattr(self, part), getattr(other, part)
            seen = self.__dict__.setdefault(part + "_rounds", [] if a is None else [a])
            if b is not None:
                seen.append(b)
            if median and seen:
                ordered = sorted(seen)
                mid = len(ordered) // 2
                setattr(self, part, ordered[mid] if len(ordered) % 2 else
                        (ordered[mid - 1] + ordered[mid]) / 2)
            elif b is not None and (a is None or b < a):
                setattr(self, part, b)
            setattr(self, part + "_kb", max(getattr(self, part + "_kb"),
                                            getattr(other, part + "_kb")))
            anon = [v for v in (getattr(self, part + "_anon_kb"), getattr(other, part + "_anon_kb"))
                    if v is not None]
            setattr(self, part + "_anon_kb", max(anon) if anon else None)
        for p in other.problems:
            if p not in self.problems:
                self.problems.append(p)

    def fail(self, problem):
        """The tool did not reproduce the new tree: its figures would mean nothing."""
        self.problems.append(problem)
        say(f"  FAILED: {problem}")


# ---------------------------------------------------------------------------------------------
# Datasets


class Dataset:
    def __init__(self, name, old, new, about, temporary=False):
        self.name, self.old, self.new, self.about, self.temporary = name, old, new, about, temporary


def apt_download(package, version, folder):
    """The .deb of package=version in folder (downloaded once); None when apt cannot get it."""
    os.makedirs(folder, exist_ok=True)
    def have():
        return [f for f in os.listdir(folder)
                if f.startswith(package + "_") and f.endswith(".deb") and
                _deb_version(os.path.join(folder, f)) == version]
    found = have()
    if not found:
        say(f"downloading {package}={version} ...")
        r = subprocess.run(["apt-get", "download", f"{package}={version}"], cwd=folder,
                           capture_output=True, text=True)
        found = have()
        if r.returncode != 0 or not found:
            say(f"  apt-get download {package}={version} failed: {r.stderr.strip()[:300]}")
            return None
    return os.path.join(folder, found[0])


@functools.lru_cache(maxsize=None)
def _deb_version(path):
    r = subprocess.run(["dpkg-deb", "-f", path, "Version"], capture_output=True, text=True)
    return r.stdout.strip()


def unpack(debs, target):
    """Unpacks the packages into target once (a marker file says it is complete)."""
    marker = os.path.join(target, ".unpacked")
    if os.path.exists(marker):
        return
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    for deb in debs:
        subprocess.run(["dpkg-deb", "-x", deb, target], check=True)
    open(marker, "w").close()


def set_package_update(name, packages, old_v=None, new_v=None):
    """The update of Debian packages between two versions, unpacked together into an old and a
    new tree: by default the oldest and the newest version apt offers of all of them, the widest
    real update it can give."""
    lists = [ub.madison(p) for p in packages]
    common = set(lists[0]).intersection(*lists[1:])
    ordered = sorted(common, key=functools.cmp_to_key(ub.compare_versions))
    if not (old_v and new_v):
        if len(ordered) < 2:
            say(f"{name}: apt offers {len(ordered)} version(s) of {' + '.join(packages)} "
                f"({', '.join(ordered) or 'none'}); two are needed. Skipping the set.")
            return None
        old_v, new_v = ordered[0], ordered[-1]
    debs = os.path.join(CACHE, "debs")
    trees = []
    for v in (old_v, new_v):
        files = [apt_download(p, v, debs) for p in packages]
        if None in files:
            say(f"{name}: {v} cannot be downloaded; skipping the set")
            return None
        tree = os.path.join(CACHE, "sets", f"{name}-{v}")
        unpack(files, tree)
        trees.append(tree)
    # The marker file is hidden, so Trelmont leaves it out; the peers only see changed files.
    return Dataset(name, trees[0], trees[1], f"{' + '.join(packages)} {old_v} -> {new_v}")


def set_openssl(args):
    if bool(args.openssl_old) != bool(args.openssl_new):
        sys.exit("name both --openssl-old and --openssl-new, or neither")
    return set_package_update("openssl", ["libssl3", "openssl"], args.openssl_old,
                              args.openssl_new)


def set_postgresql(args):
    # A larger product update: the server's programs, libraries, extensions and data files.
    return set_package_update("postgresql", ["postgresql-15"])


def set_llvm(args):
    debs = os.path.join(CACHE, "debs")
    pair = []
    for package, lib in (("libllvm15", "libLLVM-15.so.1"), ("libllvm16", "libLLVM-16.so.1")):
        versions = ub.madison(package)
        if not versions:
            say(f"llvm: apt offers no {package}; skipping the set")
            return None
        version = sorted(versions, key=functools.cmp_to_key(ub.compare_versions))[-1]
        deb = apt_download(package, version, debs)
        if deb is None:
            say(f"llvm: {package} cannot be downloaded; skipping the set")
            return None
        tree = os.path.join(CACHE, "sets", f"{package}-{version}")
        unpack([deb], tree)
        found = [os.path.join(d, lib) for d, _, fs in os.walk(tree) if lib in fs]
        if not found:
            say(f"llvm: {lib} is not in {package}; skipping the set")
            return None
        pair.append((found[0], version))
    root = os.path.join(CACHE, "sets", "llvm-pair")
    for side, (path, _) in zip(("old", "new"), pair):
        target = os.path.join(root, side, "libLLVM.so.1")
        if not os.path.exists(target):
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(path, target)
            os.utime(target, (FIXED_TIME, FIXED_TIME + (side == "new")))
    return Dataset("llvm", os.path.join(root, "old"), os.path.join(root, "new"),
                   f"libLLVM-15.so.1 ({pair[0][1]}) -> libLLVM-16.so.1 ({pair[1][1]}) as one "
                   "file pair")


# --- synthetic content ------------------------------------------------------------------------


def _words(rng):
    letters = "etaoinshrdlcumwfgypbvkjxqz_"
    return ["".join(rng.choice(letters) for _ in range(rng.randint(2, 10))) for _ in range(4000)]


def _text(rng, words, size):
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 12))) + "\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def _binary(rng, size):
    # Table-like records: mostly small numbers and repeated fields, some noise, like object code.
    out = bytearray()
    base = rng.randrange(1 << 20)
    while len(out) < size:
        base += rng.randrange(1, 64)
        out += base.to_bytes(4, "little") + bytes([rng.randrange(8), 0, 0, rng.randrange(4)])
        if rng.random() < 0.3:
            out += rng.randbytes(rng.randrange(1, 24))
    return bytes(out[:size])


def _mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        what = rng.random()
        at = rng.randrange(len(data) + 1)
        if what < 0.5 and data:  # a few bytes change in place (an address, a version number)
            at = min(at, len(data) - 1)
            for i in range(at, min(len(data), at + rng.randint(1, 6))):
                data[i] = rng.randrange(256)
        elif what < 0.8:  # an insertion
            data[at:at] = rng.randbytes(rng.randint(1, 200))
        else:  # a deletion
            del data[at:at + rng.randint(1, 200)]
    return bytes(data)


def _write(path, data, mtime):
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


def make_tree(root, files, seed):
    """old/ and new/ under root: `files` files, 100 to a folder; about 28% changed, 2% new, 1%
    removed. Unchanged files carry the same time on both sides, so they need no record."""
    marker = os.path.join(root, ".made")
    if os.path.exists(marker):
        return
    say(f"making the synthetic tree of {files:,} files (seed {seed}) in {root} ...")
    shutil.rmtree(root, ignore_errors=True)
    rng = random.Random(seed)
    words = _words(rng)
    for i in range(files):
        folder = f"d{i // 1000:03d}/s{(i // 100) % 10}"
        name = f"{folder}/f{i:06d}" + (".txt" if i % 5 < 3 else ".bin")
        size = int(min(64 * 1024, rng.lognormvariate(7.0, 1.0)))
        content = _text(rng, words, size) if name.endswith(".txt") else _binary(rng, size)
        fate = rng.random()
        for side in ("old", "new"):
            os.makedirs(os.path.join(root, side, folder), exist_ok=True)
        if fate < 0.01:  # removed
            _write(os.path.join(root, "old", name), content, FIXED_TIME)
        elif fate < 0.03:  # new
            _write(os.path.join(root, "new", name), content, FIXED_TIME + 60)
        elif fate < 0.31:  # changed
            _write(os.path.join(root, "old", name), content, FIXED_TIME)
            _write(os.path.join(root, "new", name), _mutate(rng, content), FIXED_TIME + 60)
        else:
            _write(os.path.join(root, "old", name), content, FIXED_TIME)
            _write(os.path.join(root, "new", name), content, FIXED_TIME)
    open(marker, "w").close()


def set_tree(args, files=None):
    files = files or args.tree_files
    root = os.path.join(CACHE, "sets", f"tree-{files}-seed{args.seed}")
    make_tree(root, files, args.seed)
    return Dataset(f"tree{files // 1000}k", os.path.join(root, "old"), os.path.join(root, "new"),
                   f"synthetic tree of {files:,} files, seed {args.seed}")


def make_big_pair(root, size, seed):
    """One file pair of `size` bytes, written out in full (no holes): a mix of noise and text in
    1 MiB stretches; the new file has small edits in 3% of them, insertions and deletions."""
    rng = random.Random(seed)
    words = _words(rng)
    text_pool = _text(rng, words, 4 * MIB)
    for side in ("old", "new"):
        os.makedirs(os.path.join(root, side), exist_ok=True)
    say(f"making a {size / MIB:,.0f} MiB file pair in {root} ...")
    with open(os.path.join(root, "old", "big.bin"), "wb") as fo, \
            open(os.path.join(root, "new", "big.bin"), "wb") as fn:
        written = 0
        while written < size:
            n = min(MIB, size - written)
            if rng.random() < 0.5:
                chunk = rng.randbytes(n)
            else:
                at = rng.randrange(len(text_pool) - n)
                chunk = text_pool[at:at + n]
            fo.write(chunk)
            fate = rng.random()
            if fate < 0.03:
                chunk = _mutate(rng, chunk)
            elif fate < 0.035:
                chunk = rng.randbytes(n)
            fn.write(chunk[:max(0, size - fn.tell())] if fn.tell() + len(chunk) > size + MIB
                     else chunk)
            written += n
    for side, t in (("old", FIXED_TIME), ("new", FIXED_TIME + 60)):
        os.utime(os.path.join(root, side, "big.bin"), (t, t))


def set_big(args, size, name):
    root = os.path.join(args.big_dir, f"trelmont-bench-{name}")
    need = 3 * size + 512 * MIB  # both files, the patch's work file and the applied copy
    os.makedirs(args.big_dir, exist_ok=True)
    free = shutil.disk_usage(args.big_dir).free
    if free < need:
        say(f"{name}: {free / 2**30:.1f} GiB free in {args.big_dir}, about {need / 2**30:.1f} "
            "GiB needed; skipping the set")
        return None
    make_big_pair(root, size, args.seed)
    return Dataset(name, os.path.join(root, "old"), os.path.join(root, "new"),
                   f"synthetic {size / 1e9:.1f} GB file pair, seed {args.seed}", temporary=True)


# ---------------------------------------------------------------------------------------------
# Tools


def tlm_supports_builder(tlm):
    r = subprocess.run([tlm, "--help"], capture_output=True, text=True)
    return "--builder" in (r.stdout + r.stderr)


def tlm_supports_format2(tlm):
    r = subprocess.run([tlm, "build", "--help"], capture_output=True, text=True)
    return "--format" in (r.stdout + r.stderr)


def run_tlm(tlm, builder, ds, c, out, check, extra=(), label=None):
    f = Figures(label or f"Trelmont {builder}")
    os.makedirs(out, exist_ok=True)
    patch = os.path.join(out, "patch.tlm")
    if os.path.exists(patch):  # an earlier round's: tlm refuses to replace a patch unasked
        os.unlink(patch)
    if os.path.exists(patch):  # tlm build replaces a patch only with -f
        os.remove(patch)
    cmd = [tlm, "build", ds.old, ds.new, "-o", patch, "-q"]
    if builder != "classic":
        cmd += ["--builder", builder]
    cmd += list(extra)
    for rel in c["removed"]:
        cmd += ["--delete", rel]
    say(f"  tlm build ({builder}) ...")
    r = timed_sampled(pinned(cmd))
    if r.rc != 0 or not os.path.exists(patch):
        f.fail(f"tlm build ({builder}) failed (exit {r.rc}"
               f"{'' if r.rc else ', no patch written'}):\n  $ {' '.join(cmd[:6])} ...\n"
               f"{r.err.strip()[:2000]}")
        return f, None
    f.add_build(r)
    f.bytes = os.path.getsize(patch)
    applied = os.path.join(out, "applied")
    subprocess.run(["cp", "-a", ds.old, applied], check=True)  # the user's old tree: not timed
    # A user's old tree lies on the disk, not in dirty pages: an apply onto a fresh copy would
    # otherwise flush the copy with its own files, and replace files that own no blocks yet.
    subprocess.run(["sync", "-f", applied], check=True)
    say(f"  tlm apply ({builder}) ...")
    r = timed_sampled(pinned([tlm, "apply", applied, patch, "-q"]))
    if r.rc != 0:
        f.fail(f"tlm apply ({builder}) failed (exit {r.rc}): {r.err.strip()[:2000]}")
    else:
        f.add_apply(r)
        if check:
            d = subprocess.run(["diff", "-rq", "--no-dereference", "-x", ".*", applied, ds.new],
                               capture_output=True, text=True)
            if d.returncode != 0:
                f.fail(f"tree after tlm apply ({builder}) differs from the new tree:\n"
                       + "\n".join(d.stdout.splitlines()[:20]))
    shutil.rmtree(applied, ignore_errors=True)
    return f, patch


def patch_document(patch, out):
    """The patch document of a plain patch: the gzip stream behind the 8-byte outer block."""
    doc = os.path.join(out, "document")
    with open(patch, "rb") as src, open(doc, "wb") as dst:
        src.seek(8)
        r = subprocess.run(["gzip", "-dc"], stdin=src, stdout=dst)
    return doc if r.returncode == 0 else None


def tar_tree(root, target):
    """One tar of the regular files under root (names sorted, times and owners fixed), checked
    member by member against the tree: a tar that lost files would give the peers nothing to do
    and tiny figures."""
    files, _ = ub.walk(root)
    listing = target + ".list"
    with open(listing, "wb") as f:
        f.write(b"".join(os.fsencode(rel) + b"\0" for rel in sorted(files)))
    cmd = ["tar", "--mtime=@0", "--owner=0", "--group=0", "--numeric-owner", "-cf", target,
           "-C", root, "--no-recursion", "--null", "-T", listing]
    r = subprocess.run(cmd, capture_output=True, text=True)
    os.unlink(listing)
    if r.returncode != 0:
        raise BenchError(f"tar failed (exit {r.returncode}):\n  $ {' '.join(cmd)}\n"
                         + "\n".join(r.stderr.splitlines()[-10:]))
    with tarfile.open(target) as t:
        held = {m.name: m.size for m in t if m.isfile()}
    if held != files:
        missing = sorted(set(files) - set(held))
        wrong = sorted(rel for rel in held if files.get(rel) != held[rel])
        raise BenchError(f"the tar {target} does not hold the tree {root}: "
                         f"{len(held):,} of {len(files):,} files; missing "
                         f"{missing[:5]}, other sizes {wrong[:5]}")
    if os.path.getsize(target) < sum(files.values()):
        raise BenchError(f"the tar {target} is smaller than the files of {root}")
    return len(files)


def run_peer(peer, old, new, names, out, gz, note):
    """update_bench's per-file loop on the files `names` (changed files, or the one tar of each
    tree) in the folders old and new, plus the gzip runs `gz` of the files without an old
    version (None when the tars hold them); each rebuilt file must be the new one byte for byte,
    or the row shows no figures."""
    f = Figures(peer)
    say(f"  {peer} on {len(names)} file pair(s) ...")
    os.makedirs(out, exist_ok=True)
    res = ub.run_peer(peer, old, new, names, out, ub.Timer(out), progress=0)
    shutil.rmtree(out, ignore_errors=True)
    if res["left_out"]:
        f.note = res["left_out"]
        return f
    parts = [res] + ([gz] if gz else [])
    f.bytes = sum(r["bytes"] for r in parts)
    f.build = sum(r["build"].wall for r in parts)
    f.apply = sum(r["apply"].wall for r in parts)
    f.build_kb = max(r["build"].peak_kb for r in parts)
    f.apply_kb = max(r["apply"].peak_kb for r in parts)
    f.note = "; ".join(res["notes"] + [note])
    for problem in res["problems"]:
        f.fail(problem)
    return f


def run_floors(ds, doc, out):
    floors = []
    f = Figures("read once")
    f.add_build(timed(pinned(["sh", "-c",
                              'find "$1" "$2" -type f -print0 | xargs -0 cat >/dev/null', "sh",
                              ds.old, ds.new])))
    f.note = "cat of the old and the new tree"
    floors.append(f)
    f = Figures("gzip -6 of doc")
    if doc:
        packed = os.path.join(out, "document.gz")
        with open(doc, "rb") as src, open(packed, "wb") as dst:
            f.add_build(timed(pinned(["gzip", "-6", "-c"]), stdout=dst, stdin=src))
        f.bytes = os.path.getsize(packed)
        os.unlink(packed)
        f.note = f"document of {os.path.getsize(doc):,} bytes"
    else:
        f.note = "no document"
    floors.append(f)
    floors.append(copy_floor(ds, out))
    return floors


def copy_floor(ds, out):
    """cp -r of the new tree made durable: the least any apply can cost."""
    f = Figures("cp -r + sync -f")
    dst = os.path.join(out, "copy")
    os.makedirs(out, exist_ok=True)
    f.add_apply(timed(pinned(["sh", "-c", 'cp -r "$1" "$2" && sync -f "$2"', "sh", ds.new,
                              dst])))
    shutil.rmtree(dst, ignore_errors=True)
    return f


# ---------------------------------------------------------------------------------------------
# One set


def measure(ds, args, tlm, fine, format2):
    say(f"== {ds.name}: {ds.about}")
    c = ub.classify(ds.old, ds.new)
    out = os.path.join(args.work, ds.name)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    whole = c["new"] + c["from_empty"]
    per_file = len(c["changed"]) + len(whole) <= args.per_file_limit
    if per_file or args.no_peers:
        peer_input = (ds.old, ds.new, [r for r in c["changed"] if r not in c["from_empty"]])
        peer_note = f"per file ({len(peer_input[2])} runs each way)"
    else:
        # The peers get one tar of each tree, both named tree.tar, so that the per-file loop
        # runs them once on the pair.
        say("  tar of each tree for the peers ...")
        for side, tree in (("old", ds.old), ("new", ds.new)):
            os.makedirs(os.path.join(out, "tars", side))
            tar_tree(tree, os.path.join(out, "tars", side, "tree.tar"))
        peer_input = (os.path.join(out, "tars", "old"), os.path.join(out, "tars", "new"),
                      ["tree.tar"])
        peer_note = "one tar per tree"
    best = None
    for rnd in range(args.rounds):
        rows = []
        classic, patch = run_tlm(tlm, "classic", ds, c, os.path.join(out, "classic"), rnd == 0)
        rows.append(classic)
        all_large = c["changed"] and all(
            os.path.getsize(os.path.join(ds.new, rel)) > FINE_BUILDER_MAX_SIZE
            for rel in c["changed"])
        if fine and not all_large:
            rows.append(run_tlm(tlm, "fine", ds, c, os.path.join(out, "fine"), rnd == 0)[0])
        else:
            f = Figures("Trelmont fine")
            f.note = ("this tlm has no --builder" if not fine else
                      f"not run: every changed file is above {FINE_BUILDER_MAX_SIZE // MIB} MiB, "
                      "where the fine builder leaves files to the classic rules")
            rows.append(f)
        if format2:
            rows.append(run_tlm(tlm, "classic", ds, c, os.path.join(out, "format2"), rnd == 0,
                                extra=("--format", "2"), label="Trelmont format 2")[0])
        else:
            f = Figures("Trelmont format 2")
            f.note = "this tlm has no --format"
            rows.append(f)
        doc = patch_document(patch, out) if patch else None
        gz = None
        if per_file and not args.no_peers:
            gz = ub.run_gzip(ds.new, whole, os.path.join(out, "gzip"), ub.Timer(out))
            for problem in gz["problems"]:
                say(f"  FAILED: {problem}")
        for peer in ub.PEERS:
            if args.no_peers:
                f = Figures(peer)
                f.note = "not run (--no-peers)"
            else:
                f = run_peer(peer, *peer_input, os.path.join(out, peer), gz, peer_note)
                if gz:
                    for problem in gz["problems"]:
                        f.fail(problem)
            rows.append(f)
        rows += run_floors(ds, doc, out)
        if best is None:
            best = rows
        else:
            for b, n in zip(best, rows):
                b.keep_best(n, args.median)
    if not args.keep:
        shutil.rmtree(out, ignore_errors=True)
    return c, best


def ratio(a, b):
    if a is None or b is None or b == 0:
        return "-"
    return f"{a / b:.2f}"


def memory_goal(c, cl, fi):
    """The private memory of the builds against the goal for the largest file of the set."""
    largest = c["largest"]
    goal = 64 * MIB + BLOCK_RECORD_BYTES * (largest // MIN_BLOCK_LENGTH)

    def mib(kb):
        return f"{kb / 1024:.1f} MiB" if kb is not None else "-"
    return [f"- private memory (peak RssAnon, read every 20 ms): build {mib(cl.build_anon_kb)}, "
            f"apply {mib(cl.apply_anon_kb)} (fine: build {mib(fi.build_anon_kb)}, apply "
            f"{mib(fi.apply_anon_kb)}); goal for builds at most 64 MiB + {BLOCK_RECORD_BYTES} "
            f"bytes per block of the largest file: blocks are cut at an anchor byte and are at "
            f"least {MIN_BLOCK_LENGTH} bytes long, so the largest file ({largest:,} bytes) has at "
            f"most {largest // MIN_BLOCK_LENGTH:,} blocks and the goal is at most "
            f"{goal / MIB:.1f} MiB" + (f" (build {cl.build_anon_kb * 1024 / goal:.2f} of it)"
                                       if cl.build_anon_kb else "")]


def format2_goals(ds, c, by, copy):
    """The second format's goals: bytes against the best peer measured here and the HDiffPatch
    reference, build against the best peer's and the classic build, apply against the copy floor,
    and private memory."""
    f2, cl = by["Trelmont format 2"], by["Trelmont classic"]
    if f2.bytes is None:
        return ["- format 2: not measured"]
    peers = [by[p] for p in ub.PEERS if by[p].bytes is not None]
    best = min(peers, key=lambda p: p.bytes) if peers else None
    builds = [p.build for p in peers if p.build is not None]
    ref = HDIFFPATCH_REFERENCE.get(ds.name)
    per_core = lambda goals: goals.get(CORES, goals[4])  # noqa: E731
    # The largest file of either tree stands in for both files of the largest pair.
    pair = 2 * c["largest"]

    def mib(kb):
        return f"{kb / 1024:.1f} MiB" if kb is not None else "-"
    return [
        f"- format 2 bytes / best peer here ({best.name if best else '-'}): "
        f"{ratio(f2.bytes, best.bytes if best else None)}; / HDiffPatch reference "
        f"({ref:,} bytes): {ratio(f2.bytes, ref)}" if ref else
        f"- format 2 bytes / best peer here ({best.name if best else '-'}): "
        f"{ratio(f2.bytes, best.bytes if best else None)}",
        f"  goal at most {FORMAT2_BYTES_GOAL} of the best peer (HDiffPatch dir mode with zstd)",
        f"- format 2 build / best peer's build: {ratio(f2.build, min(builds) if builds else None)}"
        f" (goal at most 1); / classic build: {ratio(f2.build, cl.build)} (goal at most "
        f"{FORMAT2_CLASSIC_BUILD_GOAL})",
        f"- format 2 apply / (cp -r + sync -f): {ratio(f2.apply, copy.apply)} (goal at most "
        f"{per_core(APPLY_GOAL)})",
        f"- format 2 private memory: build {mib(f2.build_anon_kb)} (goal at most 2 x the largest "
        f"old and new pair + 64 MiB, taken as 2 x twice the largest file = {(2 * pair + 64 * MIB) / MIB:.1f} MiB), apply "
        f"{mib(f2.apply_anon_kb)} (goal at most 64 MiB + the window, "
        f"{(64 * MIB + FORMAT2_WINDOW) / MIB:.0f} MiB)"]


def table(ds, c, rows, rounds):
    lines = [f"### {ds.name}: {ds.about} ({CORES} cores)",
             f"old {c['old_count']:,} files, {c['old_bytes']:,} bytes; new {c['new_count']:,} "
             f"files, {c['new_bytes']:,} bytes; {len(c['changed'])} changed, {len(c['new'])} new, "
             f"{len(c['removed'])} removed" + (f"; {'median' if MEDIAN else 'fastest'} of {rounds} rounds" if rounds > 1 else ""),
             ""]
    head = ("| tool | patch bytes | build s | build MiB | apply s | apply MiB | bytes × | "
            "build × | apply × | note |")
    lines += [head, "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
    base = rows[0] if not rows[0].problems else Figures("none")
    for f in rows:
        if f.problems:
            # A tool that did not reproduce the new tree has no figures worth a number.
            lines.append(f"| {f.name} | FAILED | - | - | - | - | - | - | - | "
                         f"{f.note + '; ' if f.note else ''}see PROBLEMS |")
            continue
        cell = lambda v, fmt: format(v, fmt) if v is not None else "-"  # noqa: E731
        lines.append(
            f"| {f.name} | {cell(f.bytes, ',d')} | {cell(f.build, '.2f')} | "
            f"{cell(f.build_kb / 1024 if f.build is not None else None, '.1f')} | "
            f"{cell(f.apply, '.2f')} | "
            f"{cell(f.apply_kb / 1024 if f.apply is not None else None, '.1f')} | "
            f"{ratio(f.bytes, base.bytes) if f.name.startswith(('Trel', 'xd', 'zs', 'bs')) else '-'} | "
            f"{ratio(f.build, base.build)} | {ratio(f.apply, base.apply)} | {f.note} |")
    by = {f.name: (f if not f.problems else Figures(f.name)) for f in rows}
    cl, fi, xd = by["Trelmont classic"], by["Trelmont fine"], by["xdelta3"]
    copy, read, gz = by["cp -r + sync -f"], by["read once"], by["gzip -6 of doc"]
    peers = [by[p].build for p in ub.PEERS if by[p].build is not None]
    per_core = lambda goals: goals.get(CORES, goals[4])  # noqa: E731
    lines += ["", f"Goals on {CORES} cores (Trelmont classic unless named; goals for 2 and 4 "
                  "cores, the 4-core goal for other counts):",
              f"- apply / (cp -r + sync -f): {ratio(cl.apply, copy.apply)}"
              f" (fine: {ratio(fi.apply, copy.apply)}); goal at most {per_core(APPLY_GOAL)} "
              f"(1.3 on 4 cores, 1.6 on 2)" + (f"; at most {LARGE_APPLY_GOAL} for the 1 GB pair"
                                              if ds.name == "big1g" else ""),
              f"- build / read once: {ratio(cl.build, read.build)}; goal at most "
              f"{LARGE_BUILD_GOAL} for a large file pair on 4 cores",
              f"- build / gzip -6 of the document: {ratio(cl.build, gz.build)}"
              f"; goal at most {per_core(TREE_BUILD_GOAL)} for a tree of many files (1.0 on 4 "
              "cores, 1.3 on 2)",
              f"- build / fastest peer's build: {ratio(cl.build, min(peers) if peers else None)}"
              f" (fine: {ratio(fi.build, min(peers) if peers else None)}); goal at most "
              f"{PEER_BUILD_GOAL} on the per-file sets",
              f"- fine bytes / xdelta3 bytes: {ratio(fi.bytes, xd.bytes)}; fine build / classic "
              f"build: {ratio(fi.build, cl.build)} (goal at most 3)"]
    lines += format2_goals(ds, c, by, copy)
    lines += memory_goal(c, cl, fi)
    if cl.bytes and by["gzip -6 of doc"].bytes:
        lines.append(f"- patch bytes / gzip -6 of the document: "
                     f"{ratio(cl.bytes - 8, by['gzip -6 of doc'].bytes)} (the compressor's ratio "
                     "against zlib level 6)")
    problems = [p for f in rows for p in f.problems]
    if problems:
        lines += ["", "PROBLEMS"] + [f"- {p}" for p in problems]
    return "\n".join(lines) + "\n", problems


# ---------------------------------------------------------------------------------------------
# Scale


def scale(args, tlm):
    """Trelmont classic on trees of growing size: time per 1000 files and its slope."""
    lines = [f"### scale: synthetic trees, Trelmont classic ({CORES} cores)", "",
             "| files | changed+new | build s | apply s | cp -r + sync -f s | build ms / 1000 "
             "files | apply ms / 1000 files | build anon MiB | apply anon MiB |",
             "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    points, problems = [], []
    for files in args.scale_files:
        ds = set_tree(args, files)
        say(f"== scale: {ds.about}")
        c = ub.classify(ds.old, ds.new)
        out = os.path.join(args.work, f"scale-{files}")
        shutil.rmtree(out, ignore_errors=True)
        best = None
        for rnd in range(args.rounds):
            f, _ = run_tlm(tlm, "classic", ds, c, out, rnd == 0)
            floor = copy_floor(ds, out)
            if best is None:
                best = (f, floor)
            else:
                best[0].keep_best(f, args.median)
                best[1].keep_best(floor, args.median)
        f, floor = best
        if not args.keep:
            shutil.rmtree(out, ignore_errors=True)
        if f.problems or f.build is None or f.apply is None:
            problems += f.problems or [f"scale {files:,}: tlm gave no figures"]
            lines.append(f"| {files:,} | {len(c['changed']) + len(c['new']):,} | FAILED | - | "
                         f"{floor.apply:.2f} | - | - | - | - |")
            continue
        points.append((files, f.build, f.apply))
        mib = lambda kb: f"{kb / 1024:.1f}" if kb is not None else "-"  # noqa: E731
        lines.append(f"| {files:,} | {len(c['changed']) + len(c['new']):,} | {f.build:.2f} | "
                     f"{f.apply:.2f} | {floor.apply:.2f} | {f.build / files * 1e6:.1f} | "
                     f"{f.apply / files * 1e6:.1f} | {mib(f.build_anon_kb)} | "
                     f"{mib(f.apply_anon_kb)} |")
    if len(points) >= 2:
        (n0, b0, a0), (n1, b1, a1) = points[0], points[-1]
        lines += ["", f"Slope from {n0:,} to {n1:,} files: build {(b1 - b0) / (n1 - n0) * 1e6:.1f}"
                  f" ms, apply {(a1 - a0) / (n1 - n0) * 1e6:.1f} ms per 1000 files; time per file "
                  f"at the largest over the smallest: build {(b1 / n1) / (b0 / n0):.2f}, apply "
                  f"{(a1 / n1) / (a0 / n0):.2f} (1.00 is linear)."]
    if problems:
        lines += ["", "PROBLEMS"] + [f"- {p}" for p in problems]
    return "\n".join(lines) + "\n", problems


# ---------------------------------------------------------------------------------------------


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sets", default="openssl,postgresql,llvm,tree",
                    help="comma-separated sets: openssl, postgresql, llvm, tree, big1g, big3g5")
    ap.add_argument("--big", action="store_true", help="add the 1 GB file pair")
    ap.add_argument("--huge", action="store_true", help="add the 3.5 GB file pair")
    ap.add_argument("--big-dir", default=tempfile.gettempdir(),
                    help="where the large pairs are made (and removed afterwards)")
    ap.add_argument("--scale", action="store_true", help="also 10k, 50k and 100k-file trees")
    ap.add_argument("--scale-files", default="10000,50000,100000")
    ap.add_argument("--tree-files", type=int, default=100000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--per-file-limit", type=int, default=PER_FILE_LIMIT,
                    help="above this many changed and new files the peers get one tar per tree")
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--median", action="store_true",
                    help="with --rounds: the median round's times instead of the fastest")
    ap.add_argument("--cores", type=int, help="run every Trelmont row and the floors under "
                    "taskset on this many cores (the first ones this process may use)")
    ap.add_argument("--tlm", help="the tlm program (default: build-bench/bin/tlm, built when "
                    "missing)")
    ap.add_argument("--openssl-old")
    ap.add_argument("--openssl-new")
    ap.add_argument("--no-peers", action="store_true", help="Trelmont and the floors only")
    ap.add_argument("--keep", action="store_true", help="keep patches and outputs")
    ap.add_argument("--work", default=os.path.join(CACHE, "work"))
    args = ap.parse_args()
    args.scale_files = [int(x) for x in args.scale_files.split(",")]
    global PIN, CORES, MEDIAN
    MEDIAN = args.median
    allowed = sorted(os.sched_getaffinity(0))
    CORES = len(allowed)
    if args.cores:
        if not 1 <= args.cores <= len(allowed):
            ap.error(f"--cores needs a number from 1 to {len(allowed)}")
        if shutil.which("taskset") is None:
            ub.apt_install(["util-linux"])
        PIN = ["taskset", "-c", ",".join(str(c) for c in allowed[:args.cores])]
        CORES = args.cores
    sets = [s for s in args.sets.split(",") if s]
    if args.big and "big1g" not in sets:
        sets.append("big1g")
    if args.huge and "big3g5" not in sets:
        sets.append("big3g5")

    ub.ensure_tools()
    for tool, pkg in (("tar", "tar"), ("sync", "coreutils")):
        if shutil.which(tool) is None:
            ub.apt_install([pkg])
    tlm, reason = ub.ensure_tlm(os.path.abspath(args.tlm) if args.tlm else ub.DEFAULT_TLM,
                                bool(args.tlm))
    if not tlm:
        sys.exit(f"tlm cannot be run: {reason}")
    fine = tlm_supports_builder(tlm)
    format2 = tlm_supports_format2(tlm)
    os.makedirs(args.work, exist_ok=True)

    makers = {"openssl": set_openssl, "postgresql": set_postgresql, "llvm": set_llvm, "tree": set_tree,
              "big1g": lambda a: set_big(a, 1000 * 1000 * 1000, "big1g"),
              "big3g5": lambda a: set_big(a, 3500 * 1000 * 1000, "big3g5")}
    report = [f"# Trelmont benchmark {time.strftime('%Y-%m-%d %H:%M')} ({CORES} cores, "
              f"tlm {tlm})", ""]
    problems = []
    for name in sets:
        if name not in makers:
            sys.exit(f"unknown set {name}")
        ds = makers[name](args)
        if ds is None:
            report.append(f"### {name}: not measured (see above)\n")
            continue
        try:
            c, rows = measure(ds, args, tlm, fine, format2)
            text, p = table(ds, c, rows, args.rounds)
            problems += p
        except BenchError as e:
            text = f"### {ds.name}: FAILED\n\n{e}\n"
            problems.append(str(e))
        finally:
            if ds.temporary:
                shutil.rmtree(os.path.dirname(ds.old), ignore_errors=True)
        report.append(text)
        print(text, flush=True)
    if args.scale:
        text, p = scale(args, tlm)
        problems += p
        report.append(text)
        print(text, flush=True)
    with open(os.path.join(CACHE, "last-run.md"), "w") as f:
        f.write("\n".join(report))
    say(f"report saved to {os.path.join(CACHE, 'last-run.md')}")
    if problems:
        ub.loud(f"{len(problems)} problem(s); the rows concerned show FAILED:\n"
                + "\n".join(p.splitlines()[0] for p in problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
