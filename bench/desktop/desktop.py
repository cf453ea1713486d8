#!/usr/bin/python3
"""What the program holds while it idles, beside one plain WebKitGTK page.

  desktop.py --program PATH --probe-program PATH --plain PATH --work DIR [--smoke] [--rounds N]

Each subject starts as scripts/run starts the program: on a desktop of the
run's own (Xvfb with openbox and a session bus), with GDK_BACKEND=x11,
NO_AT_BRIDGE=1 and WEBKIT_DISABLE_COMPOSITING_MODE=1, over a fresh home.
Rows, each subject measured alone (the other not running):

  idle      the release program once its home page has loaded (its window is
            viewable and drawn, and the whole process tree has been quiet for
            a second), plus --settle seconds: the PSS of the program and of
            every process it started (smaps_rollup), summed;
  plain     the same for the benchmark's own GTK program showing one plain
            page in a window of the program's main window's size;
  cpu       utime+stime of each whole tree over --cpu-window seconds of idling;
  pages     the test build (the same pages and a probe runner) at idle, then
            after opening and leaving the three heaviest pages (PDF to
            images, background removal, file search) and --settle seconds;
  first     seconds from the start to the main window being viewable.

Rounds alternate the subjects; the table shows the median of the rounds and
the ratios against the plain page. Private memory (USS) is shown beside PSS:
PSS splits the libraries' pages with every other process on the machine that
maps them, USS does not. --smoke waits less, runs one round and checks only
that every subject started and was measured; its figures mean little.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import run_folder  # noqa: E402

SCREEN = "1920x1040x24"
MAIN_TITLE = "PlovArix Desktop"
PLAIN_READY = "plain page ready"
HEAVY_PAGES = ["pdf-to-images", "matting", "file-search"]
TICK = os.sysconf("SC_CLK_TCK")


# ---- processes ----

def process_tree(root):
    """The pid and every live descendant of it."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        children.setdefault(int(fields[1]), []).append(int(name))
    out, i = [root], 0
    while i < len(out):
        out += children.get(out[i], [])
        i += 1
    return out


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def memory(pid):
    """(PSS, USS) in KiB; zeros for a process that is gone."""
    values = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2] == "kB":
                    values[parts[0].rstrip(":")] = int(parts[1])
    except OSError:
        pass
    return values.get("Pss", 0), values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def tree_cpu(root):
    return {pid: c for pid in process_tree(root) if (c := cpu_seconds(pid)) is not None}


def kind_of(name, root_name):
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    if name == root_name:
        return "program"
    return "other"


def tree_memory(root):
    """Totals and a per-process list of the tree's PSS and USS (KiB)."""
    root_name = comm(root)
    processes = []
    for pid in process_tree(root):
        pss, uss = memory(pid)
        name = comm(pid)
        processes.append({"pid": pid, "name": name, "kind": kind_of(name, root_name), "pss_kib": pss,
                          "uss_kib": uss})
    return {"pss_kib": sum(p["pss_kib"] for p in processes), "uss_kib": sum(p["uss_kib"] for p in processes),
            "processes": processes}


# ---- the desktop ----

class Desktop:
    """Xvfb, openbox and a session bus of the run's own."""

    def __init__(self, folder):
        self.folder = folder
        self.procs = []
        read_end, write_end = os.pipe()
        self.procs.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True))
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        bus = os.path.join(folder, "bus")
        self.procs.append(subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
        self.bus = "unix:path=" + bus
        self.procs.append(subprocess.Popen(
            ["openbox"], env=dict(os.environ, DISPLAY=self.display), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
        deadline = time.monotonic() + 10
        while not os.path.exists(bus) and time.monotonic() < deadline:
            time.sleep(0.02)
        if not os.path.exists(bus):
            raise RuntimeError("the session bus did not start")

    def windows(self):
        """(id, name, viewable, width, height) of the root's direct children
        and their children (openbox frames hold the clients)."""
        out = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.display], capture_output=True,
                             text=True).stdout
        found = []
        for line in out.splitlines():
            line = line.strip()
            if not line.startswith("0x"):
                continue
            ident, _, rest = line.partition(" ")
            if not rest.startswith('"'):
                continue
            name = rest[1:rest.find('"', 1)]
            geometry = rest[rest.rfind(")") + 1:].split()
            size = geometry[0].split("+")[0] if geometry else "0x0"
            width, _, height = size.partition("x")
            found.append((ident, name, int(width or 0), int(height or 0)))
        return found

    def viewable(self, ident):
        out = subprocess.run(["xwininfo", "-id", ident, "-display", self.display], capture_output=True,
                             text=True).stdout
        return "IsViewable" in out

    def colours(self, ident):
        """How many colours the window shows (1 for a blank one)."""
        shot = subprocess.run(["import", "-display", self.display, "-window", ident, "png:-"], capture_output=True)
        if shot.returncode != 0:
            return 0
        count = subprocess.run(["convert", "png:-", "-format", "%k", "info:"], input=shot.stdout,
                               capture_output=True).stdout.decode().strip()
        return int(count or 0)

    def close(self):
        for proc in reversed(self.procs):
            proc.terminate()
        for proc in self.procs:
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


# ---- one subject ----

class Subject:
    """One program started over a fresh home on the desktop."""

    def __init__(self, desktop, folder, argv):
        self.desktop = desktop
        self.home = os.path.join(folder, "home")
        self.tmp = os.path.join(folder, "tmp")
        runtime = os.path.join(folder, "runtime")
        for path in (self.home, self.tmp):
            os.makedirs(path)
        os.makedirs(runtime, mode=0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "DBUS_SESSION_BUS_ADDRESS"}
        env.update(DISPLAY=desktop.display, DBUS_SESSION_BUS_ADDRESS=desktop.bus, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   WEBKIT_DISABLE_COMPOSITING_MODE="1", HOME=self.home, TMPDIR=self.tmp, XDG_RUNTIME_DIR=runtime)
        self.log = open(os.path.join(folder, "output.log"), "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True)

    def wait_window(self, title, timeout):
        """The window's id and size once a window of this title is viewable,
        with the seconds that took."""
        deadline = self.started + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("the program ended with %d before its window showed" % self.proc.returncode)
            for ident, name, width, height in self.desktop.windows():
                if name == title and width > 1 and self.desktop.viewable(ident):
                    return ident, width, height, time.monotonic() - self.started
            time.sleep(0.02)
        raise RuntimeError("no viewable window titled %r within %d s" % (title, timeout))

    def wait_quiet(self, quiet=1.0, step=0.25, budget=0.02, timeout=60):
        """Until the whole tree used at most `budget` CPU seconds in each step
        for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        calm_since = None
        last = sum(tree_cpu(self.proc.pid).values())
        while time.monotonic() < deadline:
            time.sleep(step)
            now = sum(tree_cpu(self.proc.pid).values())
            if now - last <= budget:
                calm_since = calm_since or time.monotonic()
                if time.monotonic() - calm_since >= quiet:
                    return
            else:
                calm_since = None
            last = now
        raise RuntimeError("the program never went quiet within %d s" % timeout)

    def cpu_over(self, seconds):
        """CPU seconds the tree used over the window, per process name."""
        before = tree_cpu(self.proc.pid)
        time.sleep(seconds)
        after = tree_cpu(self.proc.pid)
        used = {}
        for pid, value in after.items():
            name = comm(pid)
            used[name] = used.get(name, 0.0) + value - before.get(pid, 0.0)
        return sum(used.values()), used

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        self.log.close()


class Probe:
    """Steps sent to a page of the test build through its probe runner's files."""

    def __init__(self, subject, role="main"):
        self.request = os.path.join(subject.tmp, "plovarix-probe-%s.json" % role)
        self.result = os.path.join(subject.tmp, "plovarix-probe-%s-result.json" % role)
        self.next_id = 0

    def run(self, steps, timeout=30):
        self.next_id += 1
        staged = self.request + ".new"
        with open(staged, "w") as f:
            json.dump({"id": self.next_id, "steps": steps}, f)
        os.rename(staged, self.request)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(self.result) as f:
                    answer = json.load(f)
                if answer.get("id") == self.next_id:
                    return answer["results"]
            except (OSError, ValueError):
                pass
            time.sleep(0.1)
        raise RuntimeError("the page did not answer the probe within %d s" % timeout)


# ---- rows ----

def measure_ours(desktop, folder, program, settle, cpu_window, first_timeout):
    subject = Subject(desktop, folder, [program])
    try:
        ident, width, height, first = subject.wait_window(MAIN_TITLE, first_timeout)
        # Drawn: a blank window has a colour or two; the home page has many.
        deadline = time.monotonic() + 60
        while desktop.colours(ident) < 16:
            if time.monotonic() > deadline:
                raise RuntimeError("the main window stayed blank")
            time.sleep(0.2)
        subject.wait_quiet()
        time.sleep(settle)
        # The size the window was fitted to after it first showed.
        width, height = next(((w, h) for i, _, w, h in desktop.windows() if i == ident), (width, height))
        mem = tree_memory(subject.proc.pid)
        cpu, by_name = subject.cpu_over(cpu_window)
        return {"first_window_s": first, "width": width, "height": height, "memory": mem, "cpu_s": cpu,
                "cpu_by_process": by_name}
    finally:
        subject.stop()


def measure_plain(desktop, folder, plain, width, height, settle, cpu_window):
    subject = Subject(desktop, folder, [plain, str(width), str(height)])
    try:
        subject.wait_window(PLAIN_READY, 60)
        subject.wait_quiet()
        time.sleep(settle)
        mem = tree_memory(subject.proc.pid)
        cpu, by_name = subject.cpu_over(cpu_window)
        return {"memory": mem, "cpu_s": cpu, "cpu_by_process": by_name}
    finally:
        subject.stop()


def measure_pages(desktop, folder, probe_program, settle):
    subject = Subject(desktop, folder, [probe_program])
    try:
        subject.wait_window(MAIN_TITLE, 60)
        probe = Probe(subject)
        deadline = time.monotonic() + 120
        while True:
            try:
                home = probe.run([{"dom": "[data-probe=page-home]"}], timeout=10)
                if home and home[0].get("value"):
                    break
            except RuntimeError:
                pass
            if time.monotonic() > deadline:
                raise RuntimeError("the test build's home page never answered")
        probe.run([{"quiet": 500}])
        subject.wait_quiet()
        time.sleep(settle)
        idle = tree_memory(subject.proc.pid)
        peaks = {}
        for page in HEAVY_PAGES:
            opened = probe.run([{"click": "[data-probe=nav-tool-%s]" % page}, {"quiet": 800},
                                {"dom": "[data-probe=page-tool-%s]" % page}])
            if not opened[0].get("ok") or not opened[2].get("value"):
                raise RuntimeError("the page %s did not open" % page)
            subject.wait_quiet()
            peaks[page] = tree_memory(subject.proc.pid)["pss_kib"]
            left = probe.run([{"click": "[data-probe=nav-home]"}, {"quiet": 500}, {"dom": "[data-probe=page-home]"}])
            if not left[2].get("value"):
                raise RuntimeError("the home page did not come back after %s" % page)
        subject.wait_quiet()
        time.sleep(settle)
        after = tree_memory(subject.proc.pid)
        return {"idle": idle, "after": after, "open_pss_kib": peaks}
    finally:
        subject.stop()


# ---- the report ----

def by_kind(mem, field):
    out = {}
    for p in mem["processes"]:
        out[p["kind"]] = out.get(p["kind"], 0) + p[field]
    return out


def mib(kib):
    return kib / 1024.0


def table(rounds):
    med = statistics.median
    ours = [r["ours"] for r in rounds]
    plain = [r["plain"] for r in rounds]
    pages = [r["pages"] for r in rounds if r.get("pages")]
    ours_pss = med(r["memory"]["pss_kib"] for r in ours)
    plain_pss = med(r["memory"]["pss_kib"] for r in plain)
    ours_uss = med(r["memory"]["uss_kib"] for r in ours)
    plain_uss = med(r["memory"]["uss_kib"] for r in plain)
    lines = ["Desktop idle footprint, median of %d round(s)" % len(rounds), ""]
    lines.append("%-34s %10s %10s %8s %8s" % ("row", "ours MiB", "plain MiB", "ratio", "USS ratio"))
    lines.append("%-34s %10.1f %10.1f %8.2f %8.2f" % ("idle, whole tree (PSS)", mib(ours_pss), mib(plain_pss),
                                                     ours_pss / plain_pss, ours_uss / plain_uss))
    for kind in ("program", "web", "network", "other"):
        o = med(by_kind(r["memory"], "pss_kib").get(kind, 0) for r in ours)
        p = med(by_kind(r["memory"], "pss_kib").get(kind, 0) for r in plain)
        if o or p:
            lines.append("%-34s %10.1f %10.1f" % ("  " + kind + " processes", mib(o), mib(p)))
    lines.append("%-34s %10d %10d" % ("  processes", med(len(r["memory"]["processes"]) for r in ours),
                                      med(len(r["memory"]["processes"]) for r in plain)))
    window = rounds[0]["cpu_window_s"]
    per_minute = 60.0 / window
    lines.append("%-34s %10.3f %10.3f" % ("idle CPU, s per minute", med(r["cpu_s"] for r in ours) * per_minute,
                                          med(r["cpu_s"] for r in plain) * per_minute))
    if pages:
        idle = med(p["idle"]["pss_kib"] for p in pages)
        after = med(p["after"]["pss_kib"] for p in pages)
        lines.append("%-34s %10.1f %10s %8.2f" % ("test build idle (PSS)", mib(idle), "", idle / plain_pss))
        lines.append("%-34s %10.1f %10s %8.2f" % ("  after the heavy pages (PSS)", mib(after), "", after / plain_pss))
        lines.append("%-34s %10s %10s %8.2f" % ("  after / idle", "", "", after / idle))
        for page in HEAVY_PAGES:
            lines.append("%-34s %10.1f" % ("  while %s is open" % page, mib(med(p["open_pss_kib"][page] for p in pages))))
    lines.append("%-34s %10.2f" % ("first window, s after start", med(r["first_window_s"] for r in ours)))
    lines.append("")
    lines.append("Window %dx%d on a %s screen; plain page in a window of the same size." %
                 (ours[0]["width"], ours[0]["height"], SCREEN))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe-program", required=True)
    parser.add_argument("--plain", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=10.0)
    parser.add_argument("--cpu-window", type=float, default=60.0)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if args.smoke:
        args.rounds, args.settle, args.cpu_window = 1, 1.0, 3.0
    for tool in ("Xvfb", "openbox", "dbus-daemon", "xwininfo", "import", "convert"):
        if not shutil.which(tool):
            sys.exit("desktop bench: %s is missing (scripts/setup installs it)" % tool)
    folder = run_folder.RunFolder(args.work, "desktop", keep=args.keep, results=("report.json",))
    # The subjects' homes lie in the system's temporary folder: the program
    # writes only where its path rules allow, and the build tree is not one.
    homes = run_folder.RunFolder(os.path.join(tempfile.gettempdir(), "plovarix-bench"), "desktop-homes",
                                 keep=args.keep)
    desktop = Desktop(folder.path)
    rounds = []
    try:
        for index in range(args.rounds):
            here = tempfile.mkdtemp(prefix="round-%d-" % index, dir=homes.path)
            ours = measure_ours(desktop, os.path.join(here, "ours") + "/", args.program, args.settle,
                                args.cpu_window, 30)
            plain = measure_plain(desktop, os.path.join(here, "plain") + "/", args.plain, ours["width"],
                                  ours["height"], args.settle, args.cpu_window)
            pages = measure_pages(desktop, os.path.join(here, "pages") + "/", args.probe_program, args.settle)
            ours["cpu_window_s"] = args.cpu_window
            rounds.append({"ours": ours, "plain": plain, "pages": pages, "cpu_window_s": args.cpu_window})
            print("round %d: ours %.1f MiB, plain %.1f MiB, after the heavy pages %.1f MiB (idle %.1f), "
                  "CPU %.3f s / %.3f s" % (index + 1, mib(ours["memory"]["pss_kib"]), mib(plain["memory"]["pss_kib"]),
                                           mib(pages["after"]["pss_kib"]), mib(pages["idle"]["pss_kib"]),
                                           ours["cpu_s"], plain["cpu_s"]), flush=True)
            shutil.rmtree(here, ignore_errors=True)
    finally:
        desktop.close()
    with open(folder.result_path("report.json"), "w") as f:
        json.dump({"screen": SCREEN, "rounds": rounds}, f, indent=1)
    print(table(rounds))
    homes.close()
    folder.close()


if __name__ == "__main__":
    main()
