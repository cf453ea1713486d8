#!/usr/bin/python3
"""The benchmarks' run folders: two runs get two folders, a killed run's
folder goes with the next run, a live or kept one stays, and a shared folder
is published whole once however many runs make it at the same time."""
import multiprocessing
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_folder  # noqa: E402


def fail(message):
    print("run folder test: " + message, file=sys.stderr)
    sys.exit(1)


def hold(parent, ready, keep):
    folder = run_folder.RunFolder(parent, "bench", keep=keep)
    open(os.path.join(folder.path, "data"), "w").close()
    if keep:
        folder.close()
    ready.put(folder.path)
    time.sleep(600)


def started(parent, keep=False):
    ready = multiprocessing.Queue()
    child = multiprocessing.Process(target=hold, args=(parent, ready, keep))
    child.start()
    return child, ready.get(timeout=60)


def make_slowly(folder):
    with open(os.path.join(folder, "made-by"), "w") as f:
        f.write(str(os.getpid()))
    time.sleep(0.2)
    open(os.path.join(folder, "complete"), "w").close()


def publish(parent, answers):
    answers.put(run_folder.shared_folder(os.path.join(parent, "fixtures"),
                                         lambda f: os.path.exists(os.path.join(f, "complete")), make_slowly))


def main():
    with tempfile.TemporaryDirectory(prefix="plovarix-run-folder-test-") as parent:
        with run_folder.RunFolder(parent, "bench") as a, run_folder.RunFolder(parent, "bench") as b:
            if a.path == b.path or not (os.path.isdir(a.path) and os.path.isdir(b.path)):
                fail("two runs share %s" % a.path)
        if os.path.exists(a.path) or os.path.exists(b.path):
            fail("a run's folder outlived its end")

        live, live_path = started(parent)
        killed, killed_path = started(parent)
        killed.kill()
        killed.join()
        kept, kept_path = started(parent, keep=True)
        kept.kill()
        kept.join()
        with run_folder.RunFolder(parent, "bench"):
            if os.path.exists(killed_path):
                fail("a killed run's folder is left after the next run started")
            if not os.path.exists(os.path.join(live_path, "data")):
                fail("a live run's folder was removed")
            if not os.path.exists(os.path.join(kept_path, "data")):
                fail("a kept folder was removed")
        os.kill(live.pid, signal.SIGKILL)
        live.join()

        answers = multiprocessing.Queue()
        makers = [multiprocessing.Process(target=publish, args=(parent, answers)) for _ in range(4)]
        for maker in makers:
            maker.start()
        for maker in makers:
            maker.join()
        paths = {answers.get(timeout=10) for _ in makers}
        shared = os.path.join(parent, "fixtures")
        if paths != {shared} or not os.path.exists(os.path.join(shared, "complete")):
            fail("the runs got %s, not one complete %s" % (sorted(paths), shared))
        left = [n for n in os.listdir(parent) if n.startswith(".")]
        if left:
            fail("staging folders left: %s" % left)
    print("run folder test: own folders, killed runs cleaned, live and kept ones left, shared folders whole")


if __name__ == "__main__":
    main()
