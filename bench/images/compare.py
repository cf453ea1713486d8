#!/usr/bin/python3
"""Times our image batch compression and conversion against the standard
Debian tools on the same files and the same core, checks our outputs, and
prints one table (also saved as report.json).

  compare.py --driver PATH --work DIR [--quick] [--alter-one-output]

Each run works in a folder of its own under DIR, removed at its end (a full
run's report.json and commands.log stay beside it); the fixtures are made
once under DIR and shared.

Every tool runs pinned to core 0 with `taskset -c 0` and is timed by GNU
time, except the batch rows: our whole batch on all cores (a pool of the
machine's cores) against vips over the same files with its default threads; every timed command goes to the run's commands.log with its exact argument
list. The gates (our PNGs decode to the source's pixels, every compressed
output of ours is strictly smaller than its input or absent, our JPEGs are
baseline at the requested quality) make the run exit non-zero on a breach.
--quick uses three small files and checks the gates only; its times mean
nothing and no table is printed. --alter-one-output changes one pixel of one
of our PNG outputs before the gates, which must then fail.
"""
import argparse
import hashlib
import json
import os
import platform
import shlex
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import run_folder  # noqa: E402

CORE = "0"
TOOLS = ["libvips-tools", "webp", "libjpeg-turbo-progs", "pngquant", "optipng", "imagemagick", "time",
         "util-linux"]
ONE_THREAD = {"VIPS_CONCURRENCY": "1", "OMP_NUM_THREADS": "1", "MAGICK_THREAD_LIMIT": "1"}

# libjpeg's base quantisation tables (luminance, chrominance), in zigzag order
# as a DQT segment stores them.
ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7,
          14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39,
          46, 53, 60, 61, 54, 47, 55, 62, 63]
BASE_TABLES = [
    [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29,
     51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121,
     120, 101, 72, 92, 95, 98, 112, 100, 103, 99],
    [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99,
     99, 99, 99, 99] + [99] * 32,
]


class Runner:
    """Runs commands pinned to the core under GNU time and logs each one."""

    def __init__(self, work):
        self.work = work
        self.log = open(os.path.join(work, "commands.log"), "w")
        self.count = 0

    def timed(self, argv, env_extra=None, stdout=None, pinned=True):
        self.count += 1
        time_file = os.path.join(self.work, "time.out")
        full = (["taskset", "-c", CORE] if pinned else []) + ["/usr/bin/time", "-f", "%e %U %S %M", "-o", time_file, "--", *argv]
        env = dict(os.environ, **(env_extra or {}))
        prefix = " ".join(f"{k}={v}" for k, v in sorted((env_extra or {}).items()))
        self.log.write((prefix + " " if prefix else "") + shlex.join(full) +
                       (f" > {shlex.quote(stdout)}" if stdout else "") + "\n")
        self.log.flush()
        out = open(stdout, "wb") if stdout else subprocess.DEVNULL
        proc = subprocess.run(full, env=env, stdout=out, stderr=subprocess.PIPE)
        if stdout:
            out.close()
        with open(time_file) as f:
            last = f.read().strip().splitlines()[-1].split()
        wall, user, system, rss = float(last[0]), float(last[1]), float(last[2]), int(last[3])
        return {"rc": proc.returncode, "wall": wall, "user": user, "system": system, "rss_kib": rss,
                "stderr": proc.stderr.decode(errors="replace")}


def dpkg_versions(names):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Version}\n", *names], capture_output=True,
                         text=True).stdout
    return dict(line.split(" ", 1) for line in out.splitlines() if " " in line)


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def jpeg_markers(data):
    """(frame markers, DQT tables as {id: zigzag values}) of a JPEG."""
    frames, tables, i = [], {}, 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            break
        marker = data[i + 1]
        if marker in (0xD8, 0x01) or 0xD0 <= marker <= 0xD7:
            i += 2
            continue
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        body = data[i + 4:i + 2 + length]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            frames.append(marker)
        if marker == 0xDB:
            j = 0
            while j < len(body):
                precision, ident = body[j] >> 4, body[j] & 15
                size = 128 if precision else 64
                raw = body[j + 1:j + 1 + size]
                tables[ident] = list(struct.unpack(">64H", raw)) if precision else list(raw)
                j += 1 + size
        if marker == 0xDA:
            break
        i += 2 + length
    return frames, tables


def expected_tables(quality):
    scale = 5000 // quality if quality < 50 else 200 - quality * 2
    out = []
    for base in BASE_TABLES:
        natural = [min(max((b * scale + 50) // 100, 1), 255) for b in base]
        out.append([natural[z] for z in ZIGZAG])
    return out


def jpeg_gate(path, quality):
    with open(path, "rb") as f:
        frames, tables = jpeg_markers(f.read())
    if frames != [0xC0]:
        return f"{path} is not a baseline JPEG (frame markers {[hex(m) for m in frames]})"
    want = expected_tables(quality)
    for ident, table in tables.items():
        if ident < 2 and table != want[ident]:
            return f"{path}: quantisation table {ident} is not quality {quality}'s"
    if 0 not in tables:
        return f"{path} has no luminance quantisation table"
    return None


def pixels_gate(source, output):
    proc = subprocess.run(["compare", "-metric", "AE", source, output, "null:"], capture_output=True, text=True,
                          env=dict(os.environ, **ONE_THREAD))
    text = proc.stderr.strip()
    if text != "0":
        return f"{output}: {text} pixels differ from {source}"
    return None


def alter_one_pixel(path):
    from PIL import Image
    with Image.open(path) as img:
        img.load()
        changed = img.copy()
    value = changed.getpixel((0, 0))
    if isinstance(value, tuple):
        value = tuple((v + 1) % 256 if k == 0 else v for k, v in enumerate(value))
    else:
        value = (value + 1) % (len(changed.getpalette() or []) // 3 or 256)
    changed.putpixel((0, 0), value)
    changed.save(path, "PNG")


def fixtures_current(folder, quick):
    """Whether the folder holds a full set that generating again would
    reproduce: every file of its manifest with its SHA-256, made with the
    packages installed now. Generation is seeded, so such a set is kept."""
    try:
        with open(os.path.join(folder, "manifest.json")) as f:
            manifest = json.load(f)
    except (OSError, ValueError):
        return False
    names = {e["name"] for e in manifest["files"]}
    if quick != all(n.startswith("small-") for n in names):
        return False
    if manifest["packages"] != dpkg_versions(list(manifest["packages"])):
        return False
    for entry in manifest["files"]:
        h = hashlib.sha256()
        try:
            with open(os.path.join(folder, entry["name"]), "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
        except OSError:
            return False
        if h.hexdigest() != entry["sha256"]:
            return False
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--alter-one-output", action="store_true")
    args = parser.parse_args()
    parent = os.path.abspath(args.work)
    driver = os.path.abspath(args.driver)
    fixtures = run_folder.shared_folder(
        os.path.join(parent, "fixtures-quick" if args.quick else "fixtures"),
        lambda folder: fixtures_current(folder, args.quick),
        lambda folder: subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_fixtures.py"), folder] +
                                      (["--quick"] if args.quick else []), check=True))
    # The run's own folder; a full run's report and command log stay beside it.
    own = run_folder.RunFolder(parent, "run", results=() if args.quick else ("report.json", "commands.log"))
    work = own.path
    os.makedirs(os.path.join(work, "out"))
    with open(os.path.join(fixtures, "manifest.json")) as f:
        manifest = json.load(f)
    files = manifest["files"]
    megapixels = {f["name"]: f["width"] * f["height"] / 1e6 for f in files}
    runner = Runner(work)
    breaches = []
    totals = {"larger_than_input": 0, "optimiser_budget_hits": 0}

    def inputs(ext, group=None):
        return [f for f in files if f["name"].rsplit(".", 1)[1] in ext and (group is None or f["set"] == group)]

    def out_dir(*parts):
        path = os.path.join(work, "out", *parts)
        os.makedirs(path, exist_ok=True)
        return path

    # Our batches write only inside the folders the program allows; the
    # temporary folder is one of them.
    ours_env = {"TMPDIR": os.path.join(work, "out")}

    # Our side: one process per file (a one-file batch), then one whole batch.
    def ours(row, operation, setting, chosen):
        results = []
        for k, f in enumerate(chosen):
            src = os.path.join(fixtures, f["name"])
            folder = out_dir(row, "ours", str(k))
            report = os.path.join(folder, "result.json")
            t = runner.timed([driver, operation, setting, os.path.join(folder, "o"), report, src], ours_env)
            if t["rc"] != 0:
                breaches.append(f"{row}: our driver failed on {f['name']}: {t['stderr'].strip()}")
                results.append(None)
                continue
            with open(report) as g:
                entry = json.load(g)["files"][0]
            results.append({**t, "output": entry["output"], "output_bytes": entry["output_bytes"],
                            "call_seconds": entry["seconds"], "input_bytes": f["bytes"]})
        batch = None
        if len(chosen) > 1:
            folder = out_dir(row, "ours-batch")
            t = runner.timed([driver, operation, setting, os.path.join(folder, "o"), os.path.join(folder, "r.json"),
                              "--batch", *[os.path.join(fixtures, f["name"]) for f in chosen]], ours_env,
                             pinned=False)
            batch = t if t["rc"] == 0 else None
            if t["rc"] != 0:
                breaches.append(f"{row}: our whole batch failed: {t['stderr'].strip()}")
        return results, batch

    # A peer: each step of one file timed on its own, the times summed.
    def peer(row, name, chosen, steps, ext, env_extra=None, pinned=True):
        results = []
        for k, f in enumerate(chosen):
            src = os.path.join(fixtures, f["name"])
            folder = out_dir(row, name)
            dst = os.path.join(folder, f"{k}{ext}")
            total = {"wall": 0.0, "user": 0.0, "system": 0.0, "rss_kib": 0, "rc": 0}
            for argv, stdout in steps(src, dst, folder, k):
                t = runner.timed(argv, env_extra, stdout, pinned=pinned)
                for key in ("wall", "user", "system"):
                    total[key] += t[key]
                total["rss_kib"] = max(total["rss_kib"], t["rss_kib"])
                total["rc"] = total["rc"] or t["rc"]
            present = os.path.exists(dst)
            results.append({**total, "output": dst if present else None,
                            "output_bytes": os.path.getsize(dst) if present else None, "input_bytes": f["bytes"]})
        return results

    # Saved after every row, so a long run that is stopped keeps what it measured.
    def save(complete):
        header = {"cpu": cpu_model(), "core": int(CORE), "tools": dpkg_versions(TOOLS),
                  "fixture_packages": manifest["packages"], "commands_log": own.result_path("commands.log"),
                  "timed_commands": runner.count}
        report = {"header": header, "complete": complete, "rows": rows, "gate_breaches": breaches,
                  "outputs_larger_than_input": totals["larger_than_input"],
                  "png_optimiser_budget_hits": totals["optimiser_budget_hits"]}
        with open(os.path.join(work, "report.json"), "w") as f:
            json.dump(report, f, indent=2)
            f.write("\n")
        return report

    rows = []

    def add_row(row, label, operation, setting, ext, peers, compression=True, jpeg_quality=None, png_output=False,
                single=()):
        for group in ("synthetic", "real"):
            chosen = inputs(ext, group)
            if not chosen:
                continue
            name = f"{row}-{group}"
            our_results, batch = ours(name, operation, setting, chosen)
            written = [r for r in our_results if r and r["output"]]
            if compression:
                totals["larger_than_input"] += sum(1 for r in written if r["output_bytes"] >= r["input_bytes"])
            if png_output:
                totals["optimiser_budget_hits"] += sum(1 for r in our_results if r and r["call_seconds"] >= 20.0)
            for f, r in zip(chosen, our_results):
                if r is None or r["output"] is None:
                    continue
                if compression and r["output_bytes"] >= r["input_bytes"]:
                    breaches.append(f"{name}: our output for {f['name']} is not smaller than its input")
                if jpeg_quality is not None:
                    problem = jpeg_gate(r["output"], jpeg_quality)
                    if problem:
                        breaches.append(problem)
            if png_output and args.alter_one_output:
                if written:
                    alter_one_pixel(written[0]["output"])
            if png_output:
                for f, r in zip(chosen, our_results):
                    if r and r["output"]:
                        problem = pixels_gate(os.path.join(fixtures, f["name"]), r["output"])
                        if problem:
                            breaches.append(problem)
            for peer_name, steps, peer_ext, env_extra, lossy in peers:
                if batch and peer_name.startswith("vips"):
                    # The batch row: all files, all cores on both sides.
                    threaded = peer(name, "vips-threads", chosen, steps, peer_ext, None, pinned=False)
                    rows.append(summarise_batch(f"{label} [{group}] batch, all cores", peer_name, group, chosen, batch,
                                                threaded))
                peer_results = peer(name, peer_name, chosen, steps, peer_ext, env_extra)
                rows.append(summarise(f"{label} [{group}]", peer_name, group, chosen, our_results, batch,
                                      peer_results, lossy, compression))
                # Files that get a row of their own, from the same runs.
                for k, f in enumerate(chosen):
                    if f["name"] in single:
                        rows.append(summarise(f"{label} [{f['name']}]", peer_name, group, [f], [our_results[k]], None,
                                              [peer_results[k]], lossy, compression))
            save(complete=False)

    def summarise_batch(label, peer_name, group, chosen, batch, threaded):
        mp = sum(megapixels[f["name"]] for f in chosen)
        wall = sum(r["wall"] for r in threaded)
        ours_rate = mp / batch["wall"] if batch["wall"] > 0 else None
        peer_rate = mp / wall if wall > 0 else None
        produced = [r for r in threaded if r["output"]]
        return {"row": label, "peer": peer_name + ", default threads", "set": group, "files": len(chosen),
                "megapixels": round(mp, 2), "batch_row": True,
                "ours": {"seconds": batch["wall"], "cpu_seconds": batch["user"] + batch["system"],
                         "mp_per_s": ours_rate, "bytes": None, "outputs": None, "max_rss_kib": batch["rss_kib"]},
                "peer_side": {"seconds": wall, "cpu_seconds": sum(r["user"] + r["system"] for r in threaded),
                              "mp_per_s": peer_rate,
                              "bytes": sum(r["output_bytes"] if r["output"] else r["input_bytes"] for r in threaded),
                              "outputs": len(produced), "max_rss_kib": max((r["rss_kib"] for r in threaded), default=0)},
                "speed_ratio": ours_rate / peer_rate if ours_rate and peer_rate else None, "size_ratio": None,
                "larger_than_input": None, "batch_mp_per_s": ours_rate, "batch_max_rss_kib": batch["rss_kib"],
                "peer_lossy": False, "peer_failures": sum(1 for r in threaded if r["rc"] != 0),
                "verdict": None if group != "real" or not ours_rate or not peer_rate else
                ("faster" if ours_rate >= peer_rate else "slower")}

    def summarise(label, peer_name, group, chosen, our_results, batch, peer_results, lossy, compression):
        mp = sum(megapixels[f["name"]] for f in chosen)
        ok = [r for r in our_results if r]

        def side(results):
            wall = sum(r["wall"] for r in results)
            produced = [r for r in results if r["output"]]
            return {"seconds": wall, "cpu_seconds": sum(r["user"] + r["system"] for r in results),
                    "mp_per_s": mp / wall if wall > 0 else None,
                    # An absent output leaves the input as the smallest file.
                    "bytes": sum(r["output_bytes"] if r["output"] else r["input_bytes"] for r in results),
                    "outputs": len(produced), "max_rss_kib": max((r["rss_kib"] for r in results), default=0)}

        us, them = side(ok), side(peer_results)
        larger = sum(1 for r in ok if r["output"] and r["output_bytes"] >= r["input_bytes"])
        row = {"row": label, "peer": peer_name, "set": group, "files": len(chosen), "megapixels": round(mp, 2),
               "ours": us, "peer_side": them,
               "speed_ratio": us["mp_per_s"] / them["mp_per_s"] if us["mp_per_s"] and them["mp_per_s"] else None,
               "size_ratio": us["bytes"] / them["bytes"] if them["bytes"] else None,
               "larger_than_input": larger if compression else None,
               "batch_mp_per_s": mp / batch["wall"] if batch and batch["wall"] > 0 else None,
               "batch_max_rss_kib": batch["rss_kib"] if batch else None,
               "peer_lossy": lossy, "peer_failures": sum(1 for r in peer_results if r["rc"] != 0)}
        verdict = None
        if group == "real" and not lossy and row["speed_ratio"] and row["size_ratio"]:
            verdict = ("faster" if row["speed_ratio"] >= 1 else "slower") + ", " + \
                      ("smaller" if row["size_ratio"] <= 1 else "larger")
        row["verdict"] = verdict if not lossy else "lossy peer: size reference only"
        return row

    vips1 = {"VIPS_CONCURRENCY": "1"}
    png, jpg, webp = ("png",), ("jpg", "jpeg"), ("webp",)

    # Ours turns a photo upright by its EXIF orientation before it encodes;
    # the peers' encoders do not, so on an oriented file they rotate first
    # (vips autorot, timed with them) and every row encodes the same pixels.
    orientations = {}

    def oriented(src):
        if src not in orientations:
            done = subprocess.run(["vipsheader", "-f", "orientation", src], capture_output=True, text=True)
            text = done.stdout.strip()
            orientations[src] = done.returncode == 0 and text.isdigit() and int(text) not in (0, 1)
        return orientations[src]

    def decoded_ppm(s, f, k):
        ppm = os.path.join(f, f"{k}.ppm")
        if oriented(s):
            return (["vips", "autorot", s, ppm], None), ppm
        return (["djpeg", "-outfile", ppm, s], None), ppm

    def upright(s, f, k, ext=".v"):
        """The steps that make an upright copy of an oriented source, and the file the encode then reads."""
        if not oriented(s):
            return [], s
        turned = os.path.join(f, f"{k}-upright{ext}")
        return [(["vips", "autorot", s, turned], None)], turned

    def cjpeg(s, d, f, k, q, extra=()):
        decode, ppm = decoded_ppm(s, f, k)
        return [decode, (["cjpeg", "-quality", str(q), *extra, "-outfile", d, ppm], None)]

    def vips_then(s, f, k, command):
        first, source = upright(s, f, k)
        return first + [(command(source), None)]

    def cwebp_lossless(s, d, f, k):
        first, source = upright(s, f, k, ".ppm")
        return first + [(["cwebp", "-quiet", "-lossless", "-metadata", "none", source, "-o", d], None)]
    # The long lossless PNG and WebP rows come last.
    for level, q in (("low", 35), ("medium", 65), ("high", 90)):
        add_row(f"jpeg-q{q}", f"JPEG q{q}", "compress", level, jpg, [
            (f"djpeg + cjpeg -quality {q}", lambda s, d, f, k, q=q: cjpeg(s, d, f, k, q), ".jpg", None, False),
            # The same encode with optimised Huffman tables, as ours writes them.
            (f"djpeg + cjpeg -quality {q} -optimize", lambda s, d, f, k, q=q: cjpeg(s, d, f, k, q, ("-optimize",)),
             ".jpg", None, False),
            (f"vips jpegsave Q={q}", lambda s, d, f, k, q=q: vips_then(
                s, f, k, lambda source: ["vips", "jpegsave", source, d, "--Q", str(q), "--strip"]), ".jpg", vips1,
             False),
        ], jpeg_quality=q)
    add_row("png-to-jpeg", "PNG to JPEG", "convert", "JPEG", png, [
        ("vips copy Q=92", lambda s, d, f, k: [(["vips", "copy", s, d + "[Q=92,strip]"], None)], ".jpg", vips1, False),
    ], compression=False, jpeg_quality=92)
    add_row("jpeg-to-webp", "JPEG to WebP", "convert", "WEBP", jpg, [
        ("vips copy lossless", lambda s, d, f, k: vips_then(
            s, f, k, lambda source: ["vips", "copy", source, d + "[lossless,strip]"]), ".webp", vips1, False),
        ("cwebp -lossless", cwebp_lossless, ".webp", None, False),
    ], compression=False, single=("photo-24mp.jpg",))
    add_row("png-to-webp", "PNG to WebP", "convert", "WEBP", png, [
        ("vips copy lossless", lambda s, d, f, k: [(["vips", "copy", s, d + "[lossless,strip]"], None)], ".webp",
         vips1, False),
        ("cwebp -lossless", lambda s, d, f, k: [(["cwebp", "-quiet", "-lossless", "-metadata", "none", s, "-o", d],
                                                 None)], ".webp", None, False),
    ], compression=False)
    add_row("png", "PNG lossless", "compress", "medium", png, [
        ("optipng -o2", lambda s, d, f, k: [(["optipng", "-quiet", "-o2", "-clobber", "-out", d, s], None)], ".png",
         None, False),
        ("pngquant 65-90", lambda s, d, f, k: [(["pngquant", "--quality", "65-90", "--force", "--output", d, s],
                                                None)], ".png", None, True),
    ], png_output=True)
    add_row("webp", "WebP lossless", "compress", "medium", webp, [
        ("cwebp -lossless", lambda s, d, f, k: [(["cwebp", "-quiet", "-lossless", "-metadata", "none", s, "-o", d],
                                                 None)], ".webp", None, False),
        ("vips webpsave lossless", lambda s, d, f, k: [(["vips", "webpsave", s, d, "--lossless", "--strip"], None)],
         ".webp", vips1, False),
    ])


    report = save(complete=True)
    if not args.quick:
        print_table(report)
    for b in breaches:
        print(f"gate failed: {b}", file=sys.stderr)
    mode = "quick" if args.quick else "full"
    print(f"image bench ({mode}): {len(rows)} rows, {runner.count} timed commands, {len(breaches)} gate failures" +
          ("" if args.quick else f"; report {own.result_path('report.json')}"))
    runner.log.close()
    own.close()
    return 1 if breaches else 0


def print_table(report):
    h = report["header"]
    print(f"CPU: {h['cpu']}   pinned core: {h['core']} (taskset -c {h['core']}, VIPS_CONCURRENCY=1 for vips); "
          f"batch rows: {os.cpu_count()} cores, unpinned, vips with its default threads")
    print("tools: " + ", ".join(f"{k} {v}" for k, v in sorted(h["tools"].items())))
    print("fixtures: " + ", ".join(f"{k} {v}" for k, v in sorted(h["fixture_packages"].items())))
    print(f"commands: {h['commands_log']}")
    cols = ["row", "peer", "files", "MP", "ours MP/s", "peer MP/s", "ours/peer", "ours bytes", "peer bytes",
            "bytes ratio", "written", "ours RSS MiB", "peer RSS MiB", "batch MP/s", "larger", "verdict"]
    lines = []
    for r in report["rows"]:
        o, p = r["ours"], r["peer_side"]

        def f(v, fmt="{:.2f}"):
            return "-" if v is None else fmt.format(v)
        lines.append([r["row"], r["peer"] + (" (lossy)" if r["peer_lossy"] else ""), str(r["files"]),
                      f(r["megapixels"], "{:.1f}"), f(o["mp_per_s"]), f(p["mp_per_s"]), f(r["speed_ratio"]),
                      "-" if o["bytes"] is None else str(o["bytes"]), str(p["bytes"]), f(r["size_ratio"], "{:.3f}"),
                      f"{'-' if o['outputs'] is None else o['outputs']}/{p['outputs']}",
                      f(o["max_rss_kib"] / 1024, "{:.0f}"), f(p["max_rss_kib"] / 1024, "{:.0f}"),
                      f(r["batch_mp_per_s"]), "-" if r["larger_than_input"] is None else str(r["larger_than_input"]),
                      r["verdict"] or ""])
    widths = [max(len(c), *(len(l[i]) for l in lines)) for i, c in enumerate(cols)]
    print("  ".join(c.ljust(w) for c, w in zip(cols, widths)))
    for l in lines:
        print("  ".join(v.ljust(w) for v, w in zip(l, widths)))
    print(f"PNG optimiser 20 s budget reached: {report['png_optimiser_budget_hits']} file(s); "
          f"our compression outputs larger than their input: {report['outputs_larger_than_input']}")
    print("written: outputs ours/peer; bytes: an absent output counts as its input (ours writes nothing unless strictly smaller); "
          "djpeg + cjpeg: the decode to PPM and the encode are timed apart and summed; on a JPEG with an EXIF "
          "orientation other than 1 the peers first turn it upright with vips autorot (for cjpeg in place of "
          "djpeg), timed with them, as ours applies the orientation")


if __name__ == "__main__":
    sys.exit(main())
