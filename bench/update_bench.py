#!/usr/bin/env python3
"""Patch a real Debian package update with tlm and with xdelta3, zstd and bsdiff in one run.

Started by update_bench.sh; bench/README.md says what is measured and what to keep in mind.
Every program run goes through `/usr/bin/time -f "%e %M"`; the figures of all tools come from
the same run on the same trees, and peers are reported as ratios to tlm (peer / tlm).
"""

import argparse
import filecmp
import functools
import os
import shutil
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
DEFAULT_TLM = os.path.join(REPO, "build-bench", "bin", "tlm")
TIME = "/usr/bin/time"
MIB = 1024 * 1024
# xdelta3 refuses a source window below this many bytes.
XDELTA_MIN_WINDOW = 524288
# Above this much input in one file pair (or tar pair), old and new bytes together, the peers'
# slowest settings take many minutes to hours on two cores (on the 117 MB -> 123 MB llvm pair:
# bsdiff 5,365 s, zstd -19 442 s, xdelta3 -9 366 s; zstd -9 9 s, xdelta3 at its default level
# 46 s). There bsdiff is left out (it also needs about 17 times its input in memory), zstd runs
# at -9 and xdelta3 at its default level.
LARGE_INPUT = 64 * MIB
PEERS = ("xdelta3", "zstd", "bsdiff")


def say(text):
    print(text, file=sys.stderr, flush=True)


def loud(text):
    bar = "!" * 72
    say(f"\n{bar}\n{text}\n{bar}\n")


# ---------------------------------------------------------------------------------------------
# Tools and packages

_apt_updated = False


def apt_install(packages):
    global _apt_updated
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    if not _apt_updated:
        subprocess.run(["apt-get", "update"], stdout=subprocess.DEVNULL, env=env, check=False)
        _apt_updated = True
    say(f"installing {' '.join(packages)} ...")
    r = subprocess.run(["apt-get", "install", "-y", *packages], capture_output=True, text=True,
                       env=env)
    if r.returncode != 0:
        sys.exit(f"apt-get install {' '.join(packages)} failed:\n{r.stdout[-2000:]}{r.stderr}")


def ensure_tools():
    wanted = {"xdelta3": "xdelta3", "bsdiff": "bsdiff", "bspatch": "bsdiff", "zstd": "zstd",
              TIME: "time", "gzip": "gzip", "diff": "diffutils", "dpkg-deb": "dpkg"}
    missing = sorted({pkg for tool, pkg in wanted.items() if shutil.which(tool) is None})
    if missing:
        apt_install(missing)


def madison(package):
    out = subprocess.run(["apt-cache", "madison", package], capture_output=True, text=True).stdout
    return [line.split("|")[1].strip() for line in out.splitlines() if line.count("|") >= 2]


def compare_versions(a, b):
    if a == b:
        return 0
    lt = subprocess.run(["dpkg", "--compare-versions", a, "lt", b]).returncode == 0
    return -1 if lt else 1


def pick_versions(packages):
    """The two newest versions that every package lists."""
    global _apt_updated
    lists = [madison(p) for p in packages]
    if not all(lists) and not _apt_updated:
        subprocess.run(["apt-get", "update"], stdout=subprocess.DEVNULL, check=False)
        _apt_updated = True
        lists = [madison(p) for p in packages]
    common = set(lists[0]).intersection(*lists[1:])
    ordered = sorted(common, key=functools.cmp_to_key(compare_versions), reverse=True)
    if len(ordered) < 2:
        sys.exit(f"apt-cache madison lists fewer than two versions shared by {' '.join(packages)}"
                 f" ({', '.join(ordered) or 'none'}); give them with --old VER --new VER")
    return ordered[1], ordered[0]


def fetch_tree(packages, version, work):
    """Downloads the packages at one version (kept between runs) and unpacks them afresh."""
    debs = os.path.join(work, "debs", version)
    os.makedirs(debs, exist_ok=True)
    files = []
    for package in packages:
        have = [f for f in os.listdir(debs) if f.startswith(package + "_") and f.endswith(".deb")]
        if not have:
            say(f"downloading {package}={version} ...")
            r = subprocess.run(["apt-get", "download", f"{package}={version}"], cwd=debs,
                               capture_output=True, text=True)
            have = [f for f in os.listdir(debs)
                    if f.startswith(package + "_") and f.endswith(".deb")]
            if r.returncode != 0 or not have:
                sys.exit(f"apt-get download {package}={version} failed:\n{r.stderr}")
        files.append(os.path.join(debs, have[0]))
    tree = os.path.join(work, "trees", version)
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    for deb in files:
        subprocess.run(["dpkg-deb", "-x", deb, tree], check=True)
    return tree, [os.path.basename(f) for f in files]


def ensure_tlm(path, given):
    """Returns (path, None) or (None, reason)."""
    if given:
        if os.access(path, os.X_OK):
            return path, None
        return None, f"{path} is not an executable program"
    # The default program is brought up to date on every run: a binary left from an earlier
    # commit would be measured as if it were this one.
    say("bringing build-bench/bin/tlm up to date ..." if os.access(path, os.X_OK)
        else "build-bench/bin/tlm is missing: building it ...")
    if shutil.which("cmake") is None or shutil.which("ninja") is None:
        apt_install(["cmake", "ninja-build", "g++", "zlib1g-dev", "libdeflate-dev"])
    build = os.path.join(REPO, "build-bench")
    steps = [["cmake", "-S", REPO, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
              "-DTRELMONT_BUILD_TESTS=OFF", "-DTRELMONT_TLM_STATIC_CRYPTO=ON"],
             ["ninja", "-C", build, "tlm"]]
    for step in steps:
        r = subprocess.run(step, capture_output=True, text=True)
        if r.returncode != 0:
            tail = "\n".join((r.stdout + r.stderr).splitlines()[-30:])
            return None, f"`{' '.join(step)}` failed:\n{tail}"
    return (path, None) if os.access(path, os.X_OK) else (None, f"{path} was not built")


# ---------------------------------------------------------------------------------------------
# Measuring


class Tally:
    """Time summed and peak memory maxed over the runs of one tool and one phase."""

    def __init__(self):
        # /usr/bin/time's %e: from its fork of the program to the program's end, so the start
        # of /usr/bin/time itself is left out; it truncates each run to 10 ms.
        self.seconds = 0.0
        # Wall clock taken around /usr/bin/time, start of /usr/bin/time included.
        self.wall = 0.0
        self.peak_kb = 0
        self.runs = 0

    def add(self, other):
        self.seconds += other.seconds
        self.wall += other.wall
        self.peak_kb = max(self.peak_kb, other.peak_kb)
        self.runs += other.runs

    def keep_best(self, other):
        self.seconds = min(self.seconds, other.seconds)
        self.wall = min(self.wall, other.wall)
        self.peak_kb = max(self.peak_kb, other.peak_kb)


class Timer:
    def __init__(self, scratch):
        fd, self.report = tempfile.mkstemp(prefix="time-", dir=scratch)
        os.close(fd)

    def run(self, tally, cmd, stdout=None):
        """Runs cmd under /usr/bin/time; returns (exit code, stderr text)."""
        start = time.perf_counter()
        r = subprocess.run([TIME, "-f", "%e %M", "-o", self.report, *cmd],
                           stdout=stdout if stdout is not None else subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        tally.wall += time.perf_counter() - start
        with open(self.report) as f:
            # time writes "Command exited with non-zero status N" before the figures on failure.
            lines = [line for line in f.read().splitlines() if line.strip()]
        try:
            e, kb = lines[-1].split()
            tally.seconds += float(e)
            tally.peak_kb = max(tally.peak_kb, int(kb))
        except (IndexError, ValueError):
            pass
        tally.runs += 1
        return r.returncode, r.stderr


# ---------------------------------------------------------------------------------------------
# Trees


def walk(root):
    """Regular files (relative name -> size) and other entries (relative name -> description)."""
    files, others = {}, {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            st = os.lstat(full)
            if os.path.islink(full):
                others[rel] = "link:" + os.readlink(full)
            elif os.path.isfile(full):
                files[rel] = st.st_size
            elif not os.path.isdir(full):
                others[rel] = f"special:{st.st_mode:o}"
    return files, others


def classify(old, new):
    old_files, old_others = walk(old)
    new_files, new_others = walk(new)
    c = {"changed": [], "unchanged": [], "new": [], "removed": []}
    for rel in sorted(new_files):
        if rel not in old_files:
            c["new"].append(rel)
        elif filecmp.cmp(os.path.join(old, rel), os.path.join(new, rel), shallow=False):
            c["unchanged"].append(rel)
        else:
            c["changed"].append(rel)
    c["removed"] = sorted(set(old_files) - set(new_files))
    c["from_empty"] = [rel for rel in c["changed"] if old_files[rel] == 0]
    c["largest"] = max(list(old_files.values()) + list(new_files.values()) + [0])
    c["old_bytes"] = sum(old_files.values())
    c["new_bytes"] = sum(new_files.values())
    c["old_count"], c["new_count"] = len(old_files), len(new_files)
    c["others"] = len(new_others)
    c["others_differ"] = sorted(rel for rel in set(old_others) | set(new_others)
                                if old_others.get(rel) != new_others.get(rel))
    c["hidden"] = sorted(rel for rel in new_files
                         if any(part.startswith(".") for part in rel.split(os.sep)))
    return c


def tree_bytes(root):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(root) for f in fs)


# ---------------------------------------------------------------------------------------------
# The tools


def run_trelmont(tlm, old, new, removed, out, timer):
    """Returns a result dict; problems are kept word for word for the report."""
    res = {"build": Tally(), "apply": Tally(), "bytes": None, "problems": [], "check": "not run"}
    patch_dir = os.path.join(out, "patch")
    os.makedirs(patch_dir)
    patch = os.path.join(patch_dir, "patch.tlm")
    cmd = [tlm, "build", old, new, "-o", patch, "-q"]
    for rel in removed:
        cmd += ["--delete", rel]
    say("tlm build ...")
    rc, err = timer.run(res["build"], cmd)
    if rc != 0 or not os.path.exists(patch):
        res["problems"].append(f"tlm build failed (exit {rc}):\n  $ {' '.join(cmd)}\n{err}")
        res["check"] = "FAILED (build)"
        return res
    res["bytes"] = tree_bytes(patch_dir)  # the patch and any numbered parts

    applied = os.path.join(out, "applied")
    subprocess.run(["cp", "-a", old, applied], check=True)  # not timed: the user's old tree
    subprocess.run(["sync", "-f", applied], check=True)  # which lies on the disk, not in memory
    cmd = [tlm, "apply", applied, patch, "-q"]
    say("tlm apply ...")
    rc, err = timer.run(res["apply"], cmd)
    if rc != 0:
        res["problems"].append(f"tlm apply failed (exit {rc}):\n  $ {' '.join(cmd)}\n{err}")
        res["check"] = "FAILED (apply)"
        return res
    d = subprocess.run(["diff", "-r", "--no-dereference", applied, new], capture_output=True,
                       text=True)
    if d.returncode == 0:
        res["check"] = "PASS: the old tree after tlm apply equals the new tree byte for byte"
    else:
        lines = d.stdout.splitlines()
        shown = "\n".join(lines[:40]) + (f"\n  ... {len(lines) - 40} more" if len(lines) > 40 else "")
        res["problems"].append("tree after tlm apply differs from the new tree:\n"
                               f"  $ diff -r --no-dereference {applied} {new}\n{shown}{d.stderr}")
        res["check"] = f"FAILED: {len(lines)} lines of diff -r output"
    return res


def peer_commands(peer, old, new, patch, result):
    """The build and the apply command of a peer for one file pair (or one tar of each tree)."""
    size = os.path.getsize(old)
    large = size + os.path.getsize(new) > LARGE_INPUT
    if peer == "xdelta3":
        window = str(max(size, XDELTA_MIN_WINDOW))
        return (["xdelta3", "-e", *([] if large else ["-9"]), "-S", "lzma", "-D", "-B", window,
                 "-f", "-s", old, new, patch],
                ["xdelta3", "-d", "-D", "-R", "-B", window, "-f", "-s", old, patch, result])
    if peer == "zstd":
        level = "-9" if large else "-19"
        return (["zstd", "-q", "-f", f"--patch-from={old}", "--long=31", level, new, "-o", patch],
                ["zstd", "-d", "-q", "-f", f"--patch-from={old}", "--long=31", patch, "-o",
                 result])
    return (["bsdiff", old, new, patch], ["bspatch", old, result, patch])


def peer_notes(peer, sizes):
    """What a peer's row must say about its settings, for file pairs of (old, new) sizes."""
    if any(o + n > LARGE_INPUT for o, n in sizes) and peer != "bsdiff":
        return [f"{'zstd -9' if peer == 'zstd' else 'xdelta3 at its default level'} above "
                f"{LARGE_INPUT // MIB} MiB of input per file (old + new)"]
    return []


def left_out(peer, sizes):
    """Why a peer is not run on these file pairs of (old, new) sizes, or None."""
    if peer == "bsdiff" and any(o + n > LARGE_INPUT for o, n in sizes):
        return f"left out: above {LARGE_INPUT // MIB} MiB of input per file (old + new)"
    return None


EXT = {"xdelta3": ".xd3", "zstd": ".zst", "bsdiff": ".bsdiff"}


def run_peer(peer, old, new, changed, out, timer, progress=50):
    """The peer once per changed file: build, apply into a separate tree, and a check of every
    rebuilt file against the new one. `old` and `new` are folders, `changed` the names (relative
    to both) of files that exist in both with different bytes. The result holds the summed
    tallies, the bytes (in all and per file), notes on the peer's settings, and either the
    problems found or the reason the peer was left out (no runs)."""
    res = {"build": Tally(), "apply": Tally(), "bytes": 0, "gz_bytes": 0, "sizes": {},
           "problems": [], "notes": [], "left_out": None}
    sizes = [(os.path.getsize(os.path.join(old, rel)), os.path.getsize(os.path.join(new, rel)))
             for rel in changed]
    res["left_out"] = left_out(peer, sizes)
    if res["left_out"]:
        res["bytes"] = None
        return res
    res["notes"] = peer_notes(peer, sizes)
    for i, rel in enumerate(changed, 1):
        if progress and i % progress == 0:
            say(f"  {peer}: {i}/{len(changed)}")
        o, n = os.path.join(old, rel), os.path.join(new, rel)
        patch = os.path.join(out, "patches", rel + EXT[peer])
        result = os.path.join(out, "applied", rel)
        os.makedirs(os.path.dirname(patch), exist_ok=True)
        os.makedirs(os.path.dirname(result), exist_ok=True)
        build, apply = peer_commands(peer, o, n, patch, result)
        rc, err = timer.run(res["build"], build)
        if rc != 0 or not os.path.exists(patch):
            res["problems"].append(f"{peer} build failed on {rel} (exit {rc}):\n"
                                   f"  $ {' '.join(build)}\n{err.strip()[:500]}")
            continue
        size = os.path.getsize(patch)
        res["sizes"][rel] = size
        res["bytes"] += size
        if rel.endswith(".gz"):
            res["gz_bytes"] += size
        rc, err = timer.run(res["apply"], apply)
        if rc != 0:
            res["problems"].append(f"{peer} apply failed on {rel} (exit {rc}):\n"
                                   f"  $ {' '.join(apply)}\n{err.strip()[:500]}")
        elif not os.path.exists(result) or not filecmp.cmp(result, n, shallow=False):
            res["problems"].append(f"{peer} did not rebuild {rel}: {result} differs from {n}")
    return res


def run_gzip(new, files, out, timer):
    """Files with no old counterpart: every peer sends them as gzip -9."""
    res = {"build": Tally(), "apply": Tally(), "bytes": 0, "gz_bytes": 0, "problems": []}
    for rel in files:
        n = os.path.join(new, rel)
        packed = os.path.join(out, "patches", rel + ".gz")
        result = os.path.join(out, "applied", rel)
        os.makedirs(os.path.dirname(packed), exist_ok=True)
        os.makedirs(os.path.dirname(result), exist_ok=True)
        with open(packed, "wb") as f:
            rc, err = timer.run(res["build"], ["gzip", "-9", "-c", n], stdout=f)
        if rc != 0:
            res["problems"].append(f"gzip -9 failed on {rel}: {err.strip()}")
            continue
        size = os.path.getsize(packed)
        res["bytes"] += size
        if rel.endswith(".gz"):
            res["gz_bytes"] += size
        with open(result, "wb") as f:
            rc, err = timer.run(res["apply"], ["gzip", "-d", "-c", packed], stdout=f)
        if rc != 0 or not filecmp.cmp(result, n, shallow=False):
            res["problems"].append(f"gzip round trip failed on {rel}: {err.strip()}")
    return res


# ---------------------------------------------------------------------------------------------
# Report


def mb(kb):
    return kb / 1024.0


def ratio(peer, base):
    if peer is None or base is None:
        return "n/a"
    if base == 0:
        return "n/a" if peer else "1.00"
    return f"{peer / base:.2f}"


def report(args, versions, debs, c, tlm_res, tlm_reason, peers, floor, gz_res):
    old_ver, new_ver = versions
    lines = []
    w = lines.append
    w(f"Update benchmark  {time.strftime('%Y-%m-%d %H:%M')}  ({os.cpu_count()} cores)")
    w(f"packages : {' '.join(args.packages)}   {old_ver} -> {new_ver}")
    w(f"old debs : {' '.join(debs[0])}")
    w(f"new debs : {' '.join(debs[1])}")
    w(f"old tree : {c['old_count']} files, {c['old_bytes']:,} bytes")
    w(f"new tree : {c['new_count']} files, {c['new_bytes']:,} bytes")
    w(f"files    : {len(c['changed'])} changed, {len(c['new'])} new, {len(c['unchanged'])} "
      f"unchanged, {len(c['removed'])} removed (tlm: --delete; peers: nothing to send)")
    w(f"           {sum(1 for r in c['changed'] if r.endswith('.gz'))} of the changed files "
      f"are .gz")
    if args.rounds > 1:
        w(f"rounds   : {args.rounds} (seconds: each tool's fastest round; MB: its largest)")
    w(f"left out : {c['others']} symlinks and other non-regular entries in the new tree "
      f"(no tool carries them; {len(c['others_differ'])} differ between the trees)")
    if c["hidden"]:
        w(f"note     : {len(c['hidden'])} hidden files (tlm leaves them out, peers do not)")
    if tlm_res is None:
        w(f"tlm      : NOT RUN: {tlm_reason.splitlines()[0]}")
    else:
        w(f"tlm check: {tlm_res['check']}")
    w("")

    rows = []
    t = tlm_res
    if t is not None and t["bytes"] is not None:
        rows.append(("Trelmont (tlm)", t["bytes"], t["build"], t["apply"] if t["apply"].runs else None))
    else:
        rows.append(("Trelmont (tlm)", None, None, None))
    for peer in PEERS:
        p = peers[peer]
        if p["left_out"]:
            rows.append((peer, None, None, None))
        else:
            rows.append((peer, p["bytes"], p["build"], p["apply"]))

    head = f"{'tool':<16}{'patch bytes':>13}{'build s':>10}{'build MB':>10}{'apply s':>10}{'apply MB':>10}{'runs':>7}"
    w(head)
    w("-" * len(head))

    def cell(value, fmt):
        return format(value, fmt) if value is not None else "n/a"

    for name, size, build, apply in rows:
        w(f"{name:<16}{cell(size, ',d'):>13}"
          f"{cell(build.seconds if build else None, '.2f'):>10}"
          f"{cell(mb(build.peak_kb) if build else None, '.1f'):>10}"
          f"{cell(apply.seconds if apply else None, '.2f'):>10}"
          f"{cell(mb(apply.peak_kb) if apply else None, '.1f'):>10}"
          f"{(build.runs + (apply.runs if apply else 0)) if build else 0:>7}")
    w(f"{'cp -r (floor)':<16}{'-':>13}{'-':>10}{'-':>10}{floor.seconds:>10.2f}"
      f"{mb(floor.peak_kb):>10.1f}{floor.runs:>7}")
    w("")

    base_bytes = rows[0][1]
    base_build = rows[0][2]
    base_apply = rows[0][3]
    w("Ratios peer / Trelmont, same run (above 1: the peer's patch is larger, its run slower "
      "or bigger)")
    head = f"{'tool':<16}{'bytes':>9}{'build s':>10}{'build MB':>10}{'apply s':>10}{'apply MB':>10}"
    w(head)
    w("-" * len(head))
    for name, size, build, apply in rows[1:]:
        if build is None:
            w(f"{name:<16}{'n/a':>9}{'n/a':>10}{'n/a':>10}{'n/a':>10}{'n/a':>10}")
            continue
        w(f"{name:<16}{ratio(size, base_bytes):>9}"
          f"{ratio(build.seconds, base_build.seconds if base_build else None):>10}"
          f"{ratio(build.peak_kb, base_build.peak_kb if base_build else None):>10}"
          f"{ratio(apply.seconds, base_apply.seconds if base_apply else None):>10}"
          f"{ratio(apply.peak_kb, base_apply.peak_kb if base_apply else None):>10}")
    w(f"{'cp -r (floor)':<16}{'':>9}{'':>10}{'':>10}"
      f"{ratio(floor.seconds, base_apply.seconds if base_apply else None):>10}"
      f"{ratio(floor.peak_kb, base_apply.peak_kb if base_apply else None):>10}")
    w("")

    w("Notes")
    w(f"- peers run once per changed file ({len(c['changed']) - len(c['from_empty'])} builds "
      f"and applies each); files without an old version ({len(c['new'])} new, "
      f"{len(c['from_empty'])} empty before) are gzip -9 for every peer, their gzip runs "
      "included in each peer's figures.")
    w("- tlm applies in place; the peers write each rebuilt file into "
      "a separate tree; cp -r copies the new tree, as a floor for any apply.")
    for peer in PEERS:
        p = peers[peer]
        if p["left_out"] or p["notes"]:
            w(f"- {peer}: {p['left_out'] or '; '.join(p['notes'])}")
        if p["left_out"]:
            continue
        share = f"{p['gz_bytes'] / p['bytes']:.0%}" if p["bytes"] else "-"
        w(f"- {peer}: {p['gz_bytes']:,} of its {p['bytes']:,} patch bytes ({share}) are for .gz files")
    w("- seconds: /usr/bin/time %e summed over the runs. It truncates each run to 10 ms "
      "(about 5 ms lost per run), which favours the tools with many short runs.")
    w("  The wall clock around each /usr/bin/time adds that program's own start to every run "
      "instead; the true time lies between the two (build/apply): "
      + ", ".join(f"{name.split()[0]} {b.wall:.2f}/{a.wall:.2f}"
                  for name, _, b, a in rows if b is not None and a is not None))
    w("- MB: the largest peak resident set of any one run (/usr/bin/time %M).")
    problems = []
    if tlm_res is None:
        problems.append(f"tlm could not be run: {tlm_reason}")
    else:
        problems += tlm_res["problems"]
    for peer in PEERS:
        problems += peers[peer]["problems"]
    problems += gz_res["problems"]
    if problems:
        w("")
        w("PROBLEMS")
        for p in problems:
            w(p.rstrip())
    return "\n".join(lines) + "\n", problems


# ---------------------------------------------------------------------------------------------


def measure_round(tlm, old, new, c, out):
    """One measurement of every tool, in the same order each round."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    timer = Timer(out)
    tlm_res = None
    if tlm:
        tlm_res = run_trelmont(tlm, old, new, c["removed"], os.path.join(out, "trelmont"), timer)
        for p in tlm_res["problems"]:
            loud(p)

    # Peers' delta sources must be non-empty files; an empty old file is sent like a new one.
    whole = c["new"] + c["from_empty"]
    delta = [rel for rel in c["changed"] if rel not in c["from_empty"]]
    say(f"gzip -9 of {len(whole)} files without an old version ...")
    gz_res = run_gzip(new, whole, os.path.join(out, "gzip"), timer)
    peers = {}
    for peer in PEERS:
        say(f"{peer} on {len(delta)} changed files ...")
        res = run_peer(peer, old, new, delta, os.path.join(out, peer), timer)
        peers[peer] = res
        if res["left_out"]:
            say(f"  {peer} {res['left_out']}")
            continue
        for part in ("build", "apply"):
            res[part].add(gz_res[part])
        res["bytes"] += gz_res["bytes"]
        res["gz_bytes"] += gz_res["gz_bytes"]
    floor = Tally()
    timer.run(floor, ["cp", "-r", new, os.path.join(out, "floor")])
    return tlm_res, peers, {"apply": floor}, gz_res


def keep_best(best, now):
    """Fastest time and largest memory of each tool and phase over the rounds so far."""
    if best is None:
        return now
    b_tlm, b_peers, b_floor, b_gz = best
    n_tlm, n_peers, n_floor, n_gz = now
    pairs = [(b_floor, n_floor), (b_gz, n_gz)] + [(b_peers[p], n_peers[p]) for p in PEERS]
    if b_tlm is not None:
        if n_tlm["problems"] and not b_tlm["problems"]:
            b_tlm["check"] = n_tlm["check"] + " (in a later round)"
        if b_tlm["bytes"] is not None and n_tlm["apply"].runs:
            pairs.append((b_tlm, n_tlm))
    for b, n in pairs:
        for part in ("build", "apply"):
            if part in b and n[part].runs:
                b[part].keep_best(n[part])
        for problem in n.get("problems", []):
            if problem not in b["problems"]:
                b["problems"].append(problem)
    if b_tlm is not None:
        for problem in n_tlm["problems"]:
            if problem not in b_tlm["problems"]:
                b_tlm["problems"].append(problem)
    return b_tlm, b_peers, b_floor, b_gz


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--old", help="old version (default: the second newest apt-cache lists)")
    ap.add_argument("--new", help="new version (default: the newest apt-cache lists)")
    ap.add_argument("--packages", default="libssl3 openssl",
                    help='packages unpacked together into each tree (default: "libssl3 openssl")')
    ap.add_argument("--tlm", help=f"the tlm program (default: {DEFAULT_TLM}, built when missing)")
    ap.add_argument("--work", default=os.path.join(BENCH, "work"),
                    help="folder for downloads, trees and patches (default: bench/work)")
    ap.add_argument("--rounds", type=int, default=1,
                    help="measure every tool this many times and keep each one's fastest round")
    args = ap.parse_args()
    args.packages = args.packages.replace(",", " ").split()
    if args.rounds < 1:
        ap.error("--rounds needs a number of at least 1")
    if bool(args.old) != bool(args.new):
        ap.error("give both --old and --new, or neither")
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    ensure_tools()
    versions = (args.old, args.new) if args.old else pick_versions(args.packages)
    if versions[0] == versions[1]:
        ap.error("--old and --new are the same version")
    say(f"versions: {versions[0]} -> {versions[1]}")
    old, old_debs = fetch_tree(args.packages, versions[0], work)
    new, new_debs = fetch_tree(args.packages, versions[1], work)
    c = classify(old, new)
    say(f"{len(c['changed'])} changed, {len(c['new'])} new, {len(c['unchanged'])} unchanged, "
        f"{len(c['removed'])} removed")

    tlm, reason = ensure_tlm(os.path.abspath(args.tlm) if args.tlm else DEFAULT_TLM,
                             bool(args.tlm))
    if not tlm:
        loud(f"tlm could not be run, measuring the peers only: {reason}")
    best = None
    for r in range(1, args.rounds + 1):
        if args.rounds > 1:
            say(f"round {r} of {args.rounds}")
        best = keep_best(best, measure_round(tlm, old, new, c, os.path.join(work, "out")))
    tlm_res, peers, floor, gz_res = best
    floor = floor["apply"]

    text, problems = report(args, versions, (old_debs, new_debs), c, tlm_res, reason, peers,
                            floor, gz_res)
    with open(os.path.join(work, "last-run.txt"), "w") as f:
        f.write(text)
    print(text, end="")
    if problems:
        loud(f"{len(problems)} problem(s): see PROBLEMS above and {work}/last-run.txt")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
