"""What the document and media comparisons share: the pinned, GNU-timed
runner of the image benchmark, a private home for our drivers (the output
gate refuses folders below the build folder), the report's header, the
table and the JSON file."""
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import run_folder  # noqa: E402

_spec = importlib.util.spec_from_file_location("image_compare", os.path.join(HERE, "..", "images", "compare.py"))
image_compare = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(image_compare)
dpkg_versions = image_compare.dpkg_versions
cpu_model = image_compare.cpu_model

# Both sides of every row run on the same two cores (another pair lets two
# benchmarks run at once).
CORES = os.environ.get("PLOVARIX_BENCH_CORES", "0,1")
image_compare.CORE = CORES


def private_home():
    root = tempfile.mkdtemp(prefix="plovarix-side-by-side-")
    for sub in ("config", "Documents", "data", "state", "cache", "runtime", "tmp"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    os.chmod(os.path.join(root, "runtime"), 0o700)
    with open(os.path.join(root, "config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
    env = dict(HOME=root, XDG_CONFIG_HOME=root + "/config", XDG_DATA_HOME=root + "/data",
               XDG_STATE_HOME=root + "/state", XDG_CACHE_HOME=root + "/cache", XDG_RUNTIME_DIR=root + "/runtime",
               TMPDIR=root + "/tmp")
    return root, env


# What a full run leaves for reading once its work folder is gone.
RESULTS = ("report.json", "commands.log")


def fixtures(parent, quick, make_fixtures):
    """The generated inputs, shared by the runs under parent: made once per
    kind (quick or full) and published whole."""
    def ready(folder):
        try:
            with open(os.path.join(folder, "manifest.json")) as f:
                m = json.load(f)
            return m["quick"] == quick and all(os.path.exists(os.path.join(folder, e["name"])) for e in m["files"])
        except (OSError, ValueError, KeyError):
            return False

    def make(folder):
        subprocess.run(["/usr/bin/python3", make_fixtures, folder] + (["--quick"] if quick else []), check=True)

    return run_folder.shared_folder(os.path.join(parent, "fixtures-quick" if quick else "fixtures"), ready, make)


class Bench:
    """One run: its own work folder under parent (removed at its end; a full
    run's report and command log stay beside it)."""

    def __init__(self, name, parent, tools, quick):
        self.name = name
        self.folder = run_folder.RunFolder(parent, "run", results=() if quick else RESULTS)
        self.work = self.folder.path
        self.quick = quick
        self.runner = image_compare.Runner(self.work)
        self.home, self.env = private_home()
        self.rows = []
        self.breaches = []
        self.tools = tools

    def out(self, *parts):
        """A fresh folder under the private home's Documents."""
        path = os.path.join(self.home, "Documents", *parts)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def ours(self, argv, label):
        """Our driver under GNU time; its JSON answer, or None after a breach."""
        answer = os.path.join(self.work, "answer.json")
        t = self.runner.timed(argv, self.env, stdout=answer)
        try:
            with open(answer) as f:
                t["answer"] = json.load(f)
        except (OSError, ValueError):
            t["answer"] = None
        # The seconds inside the library calls: the process's own start and
        # the first finding of the outside program left out.
        answer = t["answer"] or {}
        if "calls" in answer:
            t["call"] = sum(c.get("seconds", 0) for c in answer["calls"])
        elif "seconds" in answer:
            t["call"] = answer["seconds"]
        if t["rc"] != 0:
            self.breaches.append(f"{label}: our driver exited {t['rc']}: {t['stderr'].strip()[-400:]} "
                                 f"{json.dumps(t['answer'])[:400]}")
        return t

    def bare(self, argv, label, env_extra=None):
        t = self.runner.timed(argv, dict(self.env, **(env_extra or {})))
        if t["rc"] != 0:
            self.breaches.append(f"{label}: {argv[0]} exited {t['rc']}: {t['stderr'].strip()[-400:]}")
        return t

    def rounds(self, count, run_once, first=None):
        """`run_once` (which returns {side: timing}) `count` times in a row,
        `first` being the first round when it ran already: per side the
        round with the least wall time, the other keys (the answer, the
        outputs) from the last round."""
        best = first or run_once()
        for _ in range(count - 1):
            again = run_once()
            for side, t in again.items():
                keep = dict(t)
                if best[side]["wall"] < t["wall"]:
                    keep.update({k: best[side][k] for k in ("wall", "user", "system", "rss_kib")})
                if "call" in t and "call" in best[side]:
                    keep["call"] = min(t["call"], best[side]["call"])
                best[side] = keep
        for t in best.values():
            t["rounds"] = count
        return best

    def gate(self, ok, text):
        if not ok:
            self.breaches.append(text)

    def add(self, row, peer, ours, bare, files=1, **extra):
        side = lambda t: {k: t[k] for k in ("wall", "user", "system", "rss_kib", "rounds", "call") if k in t}
        entry = {"row": row, "peer": peer, "files": files, "ours": side(ours), "bare": side(bare),
                 "ratio": ours["wall"] / bare["wall"] if bare["wall"] > 0 else None}
        if "call" in ours and bare["wall"] > 0:
            entry["call_ratio"] = ours["call"] / bare["wall"]
        if files > 1 and entry["ratio"] is not None:
            entry["per_document_ratio"] = entry["ratio"]
        entry.update(extra)
        self.rows.append(entry)
        self.save(complete=False)
        return entry

    def save(self, complete):
        """report.json, written after every row so that a stopped run leaves what it measured."""
        header = {"cpu": cpu_model(), "cores": os.cpu_count(), "pinned_cores": CORES,
                  "tools": dpkg_versions(self.tools), "load": os.getloadavg(),
                  "commands_log": self.folder.result_path("commands.log")}
        report = {"header": header, "quick": self.quick, "complete": complete, "rows": self.rows,
                  "gate_failures": self.breaches}
        with open(os.path.join(self.work, "report.json"), "w") as f:
            json.dump(report, f, indent=2)
        return report

    def finish(self):
        report = self.save(complete=True)
        if not self.quick:
            print_table(report)
        for b in self.breaches:
            print(f"gate failed: {b}")
        print(f"{self.name} bench ({'quick' if self.quick else 'full'}): {len(self.rows)} rows, "
              f"{self.runner.count} timed commands, {len(self.breaches)} gate failures" +
              ("" if self.quick else f"; report {self.folder.result_path('report.json')}"))
        shutil.rmtree(self.home, ignore_errors=True)
        self.runner.log.close()
        self.folder.close()
        return 1 if self.breaches else 0


def print_table(report):
    h = report["header"]
    print(f"CPU: {h['cpu']}, {h['cores']} cores; both sides pinned to cores {h['pinned_cores']} (taskset); "
          f"load average at the end {h['load'][0]:.2f} {h['load'][1]:.2f} {h['load'][2]:.2f}")
    print("tools: " + ", ".join(f"{k} {v}" for k, v in sorted(h["tools"].items())))
    print(f"commands: {h['commands_log']}")
    cols = ["row", "peer", "files", "ours s", "peer s", "ours/peer", "call s", "call/peer", "ours RSS MiB", "peer RSS MiB", "ours bytes",
            "peer bytes", "bytes ratio", "note"]
    lines = []
    for r in report["rows"]:
        f = lambda v, fmt="{:.2f}": "-" if v is None else fmt.format(v)
        lines.append([r["row"], r["peer"], str(r["files"]), f(r["ours"]["wall"]), f(r["bare"]["wall"]),
                      f(r["ratio"], "{:.3f}"), f(r["ours"].get("call")), f(r.get("call_ratio"), "{:.3f}"),
                      f(r["ours"]["rss_kib"] / 1024, "{:.0f}"),
                      f(r["bare"]["rss_kib"] / 1024, "{:.0f}"), f(r.get("ours_bytes"), "{}"),
                      f(r.get("peer_bytes"), "{}"), f(r.get("bytes_ratio"), "{:.3f}"), r.get("note", "")])
    widths = [max(len(c), *(len(l[i]) for l in lines)) if lines else len(c) for i, c in enumerate(cols)]
    print("  ".join(c.ljust(w) for c, w in zip(cols, widths)))
    for l in lines:
        print("  ".join(v.ljust(w) for v, w in zip(l, widths)))
    print("times: wall seconds under GNU time, the best of the rounds a row ran; call s: our seconds inside the "
          "library calls (outside program found beforehand, as the running program keeps it); RSS: the largest "
          "process of the tree (GNU time's %M)")


def pdf_pages(path):
    proc = subprocess.run(["pdfinfo", path], capture_output=True, text=True)
    if proc.returncode != 0:
        return None
    for line in proc.stdout.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[-1])
    return None


def qpdf_checks(path, password=None):
    argv = ["qpdf"] + ([f"--password={password}"] if password else []) + ["--check", path]
    return subprocess.run(argv, capture_output=True).returncode in (0, 3)


if __name__ == "__main__":
    # The table of a saved report, as the run printed it (or would have, for a stopped one).
    import sys
    with open(sys.argv[1]) as f:
        print_table(json.load(f))
