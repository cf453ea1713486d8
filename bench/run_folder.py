"""Work folders of the benchmarks' runs.

Every run works in a folder of its own, made new under the folder it is
given (its parent) and removed at its end, so that any two runs, of one
benchmark or of several, can overlap. The run holds a lock on its folder
while it lives; a run that was killed leaves its folder unlocked, and the
next run under the same parent removes it. A folder kept on purpose
(--keep) carries a KEPT file and is left alone.

Generated inputs that are worth keeping between runs (fixtures) live beside
the run folders in a shared folder that is only ever published whole: it is
made in a folder of the run's own and renamed into place."""
import atexit
import fcntl
import os
import shutil
import sys
import tempfile

KEPT = "KEPT"


def _abandoned(parent, prefix):
    """The folders under parent that runs named prefix left behind: no live
    run holds their lock and none was kept."""
    try:
        names = os.listdir(parent)
    except FileNotFoundError:
        return
    for name in names:
        if not name.startswith(prefix + "-"):
            continue
        path = os.path.join(parent, name)
        try:
            fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            continue
        if os.path.exists(os.path.join(path, KEPT)):
            os.close(fd)
            continue
        yield path, fd


class RunFolder:
    """The run's own folder under parent: prefix-PID-RANDOM, locked until
    close(), which removes it unless keep is set (and runs at exit at the
    latest). The files named in results (a report, a log) outlive it: close()
    moves them beside it as result_path(name)."""

    def __init__(self, parent, prefix, keep=False, results=()):
        parent = os.path.abspath(parent)
        os.makedirs(parent, exist_ok=True)
        for path, fd in _abandoned(parent, prefix):
            shutil.rmtree(path, ignore_errors=True)
            os.close(fd)
        # Made under a name no run looks for, locked, then renamed: a run
        # cleaning up never sees the folder unlocked.
        staging = tempfile.mkdtemp(prefix=".new-%s-" % prefix, dir=parent)
        self._fd = os.open(staging, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(self._fd, fcntl.LOCK_EX)
        suffix = os.path.basename(staging)[len(".new-%s-" % prefix):]
        self.path = os.path.join(parent, "%s-%d-%s" % (prefix, os.getpid(), suffix))
        os.rename(staging, self.path)
        self.keep = keep
        self.results = tuple(results)
        atexit.register(self.close)

    def result_path(self, name):
        return self.path + "." + name if name in self.results and not self.keep else os.path.join(self.path, name)

    def close(self):
        if self._fd is None:
            return
        for name in self.results:
            if os.path.exists(os.path.join(self.path, name)):
                os.replace(os.path.join(self.path, name), self.result_path(name))
        if self.keep:
            open(os.path.join(self.path, KEPT), "w").close()
            print("work folder kept: " + self.path, file=sys.stderr)
        else:
            shutil.rmtree(self.path, ignore_errors=True)
        os.close(self._fd)
        self._fd = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def shared_folder(path, ready, make):
    """path once ready(path) holds; when it does not, make(folder) fills a
    new folder that then replaces it whole. Two runs that both make it keep
    whichever landed first."""
    if ready(path):
        return path
    parent, name = os.path.split(os.path.abspath(path))
    os.makedirs(parent, exist_ok=True)
    staging = tempfile.mkdtemp(prefix=".new-%s-" % name, dir=parent)
    try:
        make(staging)
        if not ready(staging):
            raise SystemExit("%s: the generated folder is incomplete" % path)
        try:
            os.rename(staging, path)
            return path
        except OSError:
            pass  # a folder is there: one that another run published, or a stale one
        if ready(path):
            return path
        stale = tempfile.mkdtemp(prefix=".old-%s-" % name, dir=parent)
        try:
            os.rename(path, os.path.join(stale, name))
        except FileNotFoundError:
            pass
        try:
            os.rename(staging, path)
        except OSError:
            if not ready(path):
                raise
        shutil.rmtree(stale, ignore_errors=True)
        return path
    finally:
        shutil.rmtree(staging, ignore_errors=True)
