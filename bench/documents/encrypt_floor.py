#!/usr/bin/python3
"""Times our PDF encryption against the bare qpdf encryption and against
the floor of the work the command must do: its own three qpdf runs (the
page count, the encryption, the check of the result with the password),
bare, one after the other. Same file, same two cores, the same run; every
output passes qpdf --check with the password.

  encrypt_floor.py --driver PATH --work DIR [--quick]
"""
import argparse
import json
import os
import shlex
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import side_by_side as sbs  # noqa: E402

TOOLS = ["qpdf", "poppler-utils", "time", "util-linux"]
PASSWORD = "bench-pass-2026"
PERMISSIONS = ["--print=full", "--extract=y", "--modify-other=y", "--annotate=y", "--form=y", "--accessibility=y",
               "--assemble=y"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    fixtures = os.path.realpath(sbs.fixtures(work, args.quick, os.path.join(HERE, "make_fixtures.py")))
    with open(os.path.join(fixtures, "manifest.json")) as f:
        text = next(f for f in json.load(f)["files"] if f["set"] == "text")
    src = os.path.join(fixtures, text["name"])
    bench = sbs.Bench("encryption", work, TOOLS, args.quick)
    rounds = 1 if args.quick else 5
    bare_dest = os.path.join(bench.home, "Documents", "encrypt-bare", "out.pdf")
    floor_dest = os.path.join(bench.home, "Documents", "encrypt-floor", "out.pdf")
    encrypt = ["qpdf", "--warning-exit-0", "--encrypt", PASSWORD, "owner-" + PASSWORD, "256", *PERMISSIONS, "--"]
    floor = " && ".join([
        "qpdf --show-npages %s >/dev/null" % shlex.quote(src),
        " ".join(shlex.quote(a) for a in encrypt + [src, floor_dest]),
        "printf '%%s\\n' %s | qpdf --password-mode=unicode --password-file=- --check %s >/dev/null" % (
            shlex.quote(PASSWORD), shlex.quote(floor_dest))])

    def once():
        ours = bench.ours([os.path.abspath(args.driver), "encrypt", src, bench.out("encrypt-ours"), PASSWORD], "encrypt")
        bench.out("encrypt-bare")
        bare = bench.bare(encrypt + [src, bare_dest], "encrypt")
        bench.out("encrypt-floor")
        three = bench.bare(["/bin/sh", "-c", floor], "encrypt floor")
        return {"ours": ours, "bare": bare, "floor": three}

    timed = bench.rounds(rounds, once)
    encrypted = ((timed["ours"]["answer"] or {}).get("calls") or [{}])[0].get("result")
    for label, path in (("encrypt", encrypted), ("bare encrypt", bare_dest), ("floor encrypt", floor_dest)):
        bench.gate(path is not None and os.path.exists(path) and sbs.qpdf_checks(path, PASSWORD),
                   f"{label}: no output that qpdf --check accepts with the password")
    bench.add("encrypt-text", "qpdf --encrypt", timed["ours"], timed["bare"])
    bench.add("encrypt-text", "page count + encrypt + check, bare", timed["ours"], timed["floor"])
    return bench.finish()


if __name__ == "__main__":
    sys.exit(main())
