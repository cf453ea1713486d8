#!/usr/bin/python3
"""scripts/setup against a package manager whose locks another process holds.

apt and dpkg-query run on views of this machine's package database in a
private folder (APT_CONFIG, DPKG_ADMINDIR), so that nothing is installed or
removed and the locks held here are not the machine's own: dpkg-query's
view lacks one of setup's packages, so setup runs its update and install
steps; apt's view has every package, so the install has nothing to do. The
test holds apt's package-list lock and dpkg front-end lock with fcntl, as
apt and dpkg take them, and lets each go only once setup says that it waits
for it. Usage: setup_lock_test.py SETUP"""
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
MISSING = "cmake"  # one of setup's packages, installed here


def fail(message):
    print("setup lock test: " + message, file=sys.stderr)
    sys.exit(1)


def views(root):
    with open("/var/lib/dpkg/status") as f:
        blocks = f.read().split("\n\n")
    if not any(b.startswith("Package: %s\n" % MISSING) for b in blocks):
        print("setup lock test: %s is not installed here" % MISSING)
        sys.exit(SKIP)
    apt_admin = os.path.join(root, "apt-dpkg")
    query_admin = os.path.join(root, "query-dpkg")
    for folder in (apt_admin, query_admin, "lists/partial", "cache/archives/partial", "state", "log", "parts",
                   "sources.list.d"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    with open(os.path.join(apt_admin, "status"), "w") as f:
        f.write("\n\n".join(blocks))
    with open(os.path.join(query_admin, "status"), "w") as f:
        f.write("\n\n".join(b for b in blocks if not b.startswith("Package: %s\n" % MISSING)))
    open(os.path.join(root, "sources.list"), "w").close()
    config = os.path.join(root, "apt.conf")
    with open(config, "w") as f:
        for key, value in (("Dir::State", "state"), ("Dir::State::status", "apt-dpkg/status"),
                           ("Dir::State::Lists", "lists"), ("Dir::Cache", "cache"), ("Dir::Log", "log"),
                           ("Dir::Etc::sourcelist", "sources.list"), ("Dir::Etc::sourceparts", "sources.list.d"),
                           ("Dir::Etc::parts", "parts")):
            f.write('%s "%s";\n' % (key, os.path.join(root, value)))
    env = dict(os.environ, APT_CONFIG=config, DPKG_ADMINDIR=query_admin)
    return env, os.path.join(root, "lists", "lock"), os.path.join(apt_admin, "lock-frontend")


def held(path):
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o640)
    fcntl.lockf(fd, fcntl.LOCK_EX)
    return fd


class Setup:
    """setup running, its output read line by line as it comes."""

    def __init__(self, setup, env):
        self.started = time.monotonic()
        self.process = subprocess.Popen([setup], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.lines.append(None)
            self.changed.notify_all()

    def wait_for(self, count, pattern, seconds=60):
        """Until `count` lines of its output hold `pattern`; fails when setup ends first."""
        deadline = time.monotonic() + seconds
        with self.changed:
            while sum(1 for line in self.lines if line and pattern in line) < count:
                if None in self.lines:
                    self.finish()
                    fail("setup ended before saying %r %d times:\n%s" % (pattern, count, self.text()))
                left = deadline - time.monotonic()
                if left <= 0:
                    fail("setup did not say %r %d times in %d s:\n%s" % (pattern, count, seconds, self.text()))
                self.changed.wait(left)

    def wait_for_apt_waiting(self, seconds=60):
        """Until setup's apt-get runs with a lock wait (DPkg::Lock::Timeout above 0)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                fail("setup ended while the dpkg front end was locked:\n" + self.text())
            for pid in os.listdir("/proc"):
                try:
                    with open("/proc/%s/stat" % pid) as f:
                        parent = int(f.read().rsplit(")", 1)[1].split()[1])
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        argv = f.read().decode(errors="replace").split("\0")
                except (OSError, ValueError, IndexError):
                    continue
                waits = [a for a in argv if a.startswith("DPkg::Lock::Timeout=") and a != "DPkg::Lock::Timeout=0"]
                if parent == self.process.pid and argv[0].endswith("apt-get") and waits and "install" in argv:
                    return
            time.sleep(0.05)
        fail("setup's apt-get did not wait for the lock within %d s:\n%s" % (seconds, self.text()))

    def finish(self, seconds=120):
        try:
            self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("setup did not end within %d s:\n%s" % (seconds, self.text()))
        self.reader.join()
        return self.process.returncode, time.monotonic() - self.started

    def text(self):
        return "\n".join(line for line in self.lines if line is not None)


WAITING = "another process is using the package manager (its lock is held by process %d" % os.getpid()


def waits_then_installs(setup, root):
    env, lists_lock, frontend_lock = views(root)
    lists = held(lists_lock)
    frontend = held(frontend_lock)
    run = Setup(setup, env)
    # The update waits for the package lists; once they are free the install
    # waits for the dpkg front end.
    run.wait_for(1, WAITING)
    os.close(lists)
    run.wait_for(2, WAITING)
    # The lock goes only once apt itself waits for it.
    run.wait_for_apt_waiting()
    os.close(frontend)
    status, _ = run.finish()
    print(run.text())
    if status != 0:
        fail("setup failed (exit %d) once the locks were free:\n%s" % (status, run.text()))
    if "still busy" in run.text():
        fail("setup said that it gave up:\n" + run.text())


def gives_up_after_the_wait(setup, root):
    env, _, frontend_lock = views(root)
    frontend = held(frontend_lock)
    run = Setup(setup, dict(env, PLOVARIX_SETUP_LOCK_WAIT="3"))
    status, seconds = run.finish()
    os.close(frontend)
    print(run.text())
    if status == 0:
        fail("setup passed while the dpkg front end stayed locked:\n" + run.text())
    if seconds < 3:
        fail("setup gave up after %.1f s, before its 3 s wait:\n%s" % (seconds, run.text()))
    if "waiting up to 3 s" not in run.text():
        fail("setup did not say that it waits:\n" + run.text())
    last = run.text().splitlines()[-1] if run.text() else ""
    if not last.startswith("setup: the package manager was still busy after 3 s"):
        fail("setup's last line is not the sentence that it gave up: %r" % last)


def main():
    if os.geteuid() != 0:
        print("setup lock test: needs root (setup reaches apt through sudo, which drops APT_CONFIG)")
        return SKIP
    if shutil.which("apt-get") is None:
        print("setup lock test: no apt-get here")
        return SKIP
    setup = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="plovarix-setup-lock-") as root:
        waits_then_installs(setup, os.path.join(root, "wait"))
        gives_up_after_the_wait(setup, os.path.join(root, "give-up"))
    print("setup lock test: setup waited for both locks and then installed; it gave up only after its wait")
    return 0


if __name__ == "__main__":
    sys.exit(main())
