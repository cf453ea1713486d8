#!/usr/bin/python3
"""Times our PDF compression, encryption and decryption and our Word, Excel
and PowerPoint to PDF conversions against the bare programs they drive, on
the same files and the same two cores, checks every output, and prints one
table (also saved as report.json beside commands.log).

  compare.py --driver PATH --work DIR [--quick] [--office-sizes 1,20,100]

Each run works in a folder of its own under DIR, removed at its end; the
fixtures are made once under DIR and shared.

Rows: compression at each level against the same qpdf rewrite (overhead)
and against Ghostscript's /ebook and /screen (output size); the target-size
mode (where the output lands against the target, in how many qpdf rewrites);
encryption and decryption against bare qpdf; each Office kind against one
soffice --convert-to pdf run over the same 1, 20 and 100 files. Gates: every
output passes qpdf --check and pdfinfo with the input's page count, and our
Office PDFs have the bare run's page counts; a breach exits non-zero.
--quick: one small file per row, gates only, no table.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import side_by_side as sbs  # noqa: E402

TOOLS = ["qpdf", "ghostscript", "libreoffice-core-nogui", "libreoffice-writer-nogui", "libreoffice-calc-nogui",
         "libreoffice-impress-nogui", "python3-uno", "poppler-utils", "time", "util-linux"]
LEVELS = {"low": 6, "medium": 8, "high": 9}
PASSWORD = "bench-pass-2026"
OFFICE_FLAGS = ["--headless", "--invisible", "--nologo", "--nofirststartwizard", "--nodefault", "--nolockcheck",
                "--norestore"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only", choices=["pdf", "office"], help="the PDF rows or the Office rows alone")
    parser.add_argument("--pdf-sets", default="text,scan,mixed", help="the PDF sets whose rows run")
    parser.add_argument("--office-sizes", action="append", default=[],
                        help="batch sizes, as 1,20,100 for every kind or word:1,20,100 for one")
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    driver = os.path.abspath(args.driver)
    fixtures = sbs.fixtures(work, args.quick, os.path.join(HERE, "make_fixtures.py"))
    # The tools refuse inputs reached through a link.
    fixtures = os.path.realpath(fixtures)
    with open(os.path.join(fixtures, "manifest.json")) as f:
        files = json.load(f)["files"]
    bench = sbs.Bench("document", work, TOOLS, args.quick)
    # The short rows take the best of three rounds; the quick run one.
    rounds = 1 if args.quick else 3
    by_set = {}
    for f in files:
        by_set.setdefault(f["set"], []).append(f)

    def fixture(f):
        return os.path.join(fixtures, f["name"])

    def one_output(folder):
        found = [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if not n.startswith(".")]
        return found[0] if len(found) == 1 else None

    def pdf_gate(label, path, pages, password=None):
        bench.gate(path is not None and os.path.exists(path), f"{label}: no output")
        if path is None or not os.path.exists(path):
            return
        bench.gate(sbs.qpdf_checks(path, password), f"{label}: qpdf --check fails on {path}")
        if password is None:
            got = sbs.pdf_pages(path)
            bench.gate(got == pages, f"{label}: {got} pages, the input has {pages}")

    # PDF compression.
    for set_name in args.pdf_sets.split(",") if args.only != "office" else ():
        f = by_set[set_name][0]
        src, pages = fixture(f), f["pages"]
        gs_sizes = {}
        for setting in ("ebook", "screen"):
            dest = os.path.join(bench.out(f"gs-{set_name}-{setting}"), "out.pdf")
            t = bench.bare(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                            f"-dPDFSETTINGS=/{setting}", "-o", dest, src], f"gs /{setting} {set_name}")
            pdf_gate(f"gs /{setting} {set_name}", dest, pages)
            gs_sizes[setting] = (os.path.getsize(dest) if os.path.exists(dest) else None, t)
        for level, number in LEVELS.items():
            label = f"compress {level} {set_name}"
            dest = os.path.join(bench.home, "Documents", f"qpdf-{set_name}-{level}", "out.pdf")

            def once():
                folder = bench.out(f"compress-{set_name}-{level}")
                ours = bench.ours([driver, "compress", src, folder, level], label)
                bench.out(f"qpdf-{set_name}-{level}")
                bare = bench.bare(["qpdf", "--warning-exit-0", "--object-streams=generate", "--compress-streams=y",
                                   "--recompress-flate", f"--compression-level={number}", src, dest], label)
                return {"ours": ours, "bare": bare}
            timed = bench.rounds(rounds, once)
            ours, bare = timed["ours"], timed["bare"]
            result = ((ours["answer"] or {}).get("calls") or [{}])[0].get("result") or {}
            published = result.get("outputPath")
            if published:
                pdf_gate(label, published, pages)
            ours_bytes = result.get("compressedSize")
            pdf_gate(f"bare qpdf {label}", dest, pages)
            note = f"status {result.get('status')}" if result else f"refused: {(ours['answer'] or {}).get('calls', [{}])[0].get('error')}"
            bench.add(f"compress-{level}-{set_name}", "qpdf same arguments", ours, bare,
                      ours_bytes=ours_bytes, peer_bytes=os.path.getsize(dest) if os.path.exists(dest) else None,
                      input_bytes=f["bytes"], note=note)
            if level == "high":
                # The command's four qpdf runs one after the other, bare: its floor.
                steps_dest = os.path.join(bench.out(f"qpdf-steps-{set_name}"), "out.pdf")
                steps = bench.bare(["sh", "-c", 'qpdf --show-npages "$1" >/dev/null && qpdf --warning-exit-0 '
                                    '--object-streams=generate --compress-streams=y --recompress-flate '
                                    '--compression-level=9 "$1" "$2" && qpdf --check "$2" >/dev/null && '
                                    'qpdf --show-npages "$2" >/dev/null', "sh", src, steps_dest], f"{label} steps")
                bench.add(f"compress-{level}-{set_name}", "the four qpdf steps, bare", ours, steps,
                          input_bytes=f["bytes"], note=note)
            for setting, (size, t) in gs_sizes.items():
                row = bench.add(f"compress-{level}-{set_name}", f"gs /{setting}", ours, t, ours_bytes=ours_bytes,
                                peer_bytes=size, input_bytes=f["bytes"])
                if ours_bytes and size:
                    row["bytes_ratio"] = ours_bytes / size
                    row["note"] = "ours no larger" if ours_bytes <= size else "ours larger"
        # The target-size mode: half the input, within the command's bounds.
        target = min(max(f["bytes"] // 2, 51_200), 52_428_800)
        label = f"compress target {set_name}"
        ours = bench.ours([driver, "compress", src, bench.out(f"target-{set_name}"), "high", str(target)], label)
        result = ((ours["answer"] or {}).get("calls") or [{}])[0].get("result") or {}
        if result.get("outputPath"):
            pdf_gate(label, result["outputPath"], pages)
        landed = result.get("candidateSize") or result.get("compressedSize")
        bench.add(f"compress-target-{set_name}", "gs /ebook", ours, gs_sizes["ebook"][1], ours_bytes=landed,
                  peer_bytes=gs_sizes["ebook"][0], target_bytes=target, passes=1,
                  target_reached=result.get("targetReached"),
                  note=f"target {target}: {result.get('status')}, landed at {landed / target:.2f}x of it in 1 pass"
                  if landed else f"target {target}: {result.get('status')}")

    # Encryption and decryption, on the text set (the commands take at most 200 pages).
    if args.only != "office":
        encryption_rows(bench, driver, fixture(by_set["text"][0]), by_set["text"][0]["pages"], rounds, pdf_gate)
    if args.only != "pdf":
        office_rows(bench, args, driver, by_set, fixture)
    return bench.finish()


def encryption_rows(bench, driver, src, pages, rounds, pdf_gate):
    dest = os.path.join(bench.home, "Documents", "encrypt-bare", "out.pdf")

    def encrypt_once():
        ours = bench.ours([driver, "encrypt", src, bench.out("encrypt-ours"), PASSWORD], "encrypt")
        bench.out("encrypt-bare")
        bare = bench.bare(["qpdf", "--warning-exit-0", "--encrypt", PASSWORD, "owner-" + PASSWORD, "256",
                           "--print=full", "--extract=y", "--modify-other=y", "--annotate=y", "--form=y",
                           "--accessibility=y", "--assemble=y", "--", src, dest], "encrypt")
        return {"ours": ours, "bare": bare}
    timed = bench.rounds(rounds, encrypt_once)
    ours, bare = timed["ours"], timed["bare"]
    encrypted = ((ours["answer"] or {}).get("calls") or [{}])[0].get("result")
    pdf_gate("encrypt", encrypted, pages, PASSWORD)
    pdf_gate("bare encrypt", dest, pages, PASSWORD)
    bench.add("encrypt-text", "qpdf --encrypt", ours, bare, ours_bytes=os.path.getsize(encrypted) if encrypted else None,
              peer_bytes=os.path.getsize(dest) if os.path.exists(dest) else None)
    if encrypted:
        plain = os.path.join(bench.home, "Documents", "decrypt-bare", "out.pdf")

        def decrypt_once():
            ours = bench.ours([driver, "decrypt", encrypted, bench.out("decrypt-ours"), PASSWORD], "decrypt")
            bench.out("decrypt-bare")
            bare = bench.bare(["qpdf", "--warning-exit-0", "--decrypt", f"--password={PASSWORD}", encrypted, plain],
                              "decrypt")
            return {"ours": ours, "bare": bare}
        timed = bench.rounds(rounds, decrypt_once)
        ours, bare = timed["ours"], timed["bare"]
        decrypted = ((ours["answer"] or {}).get("calls") or [{}])[0].get("result")
        pdf_gate("decrypt", decrypted, pages)
        pdf_gate("bare decrypt", plain, pages)
        bench.add("decrypt-text", "qpdf --decrypt", ours, bare)



def office_rows(bench, args, driver, by_set, fixture):
    # Office to PDF: ours against one bare soffice run over the same files.
    # The full run first converts one file on each side, so that neither
    # side's timed run pays for making its profile. The quick one runs only
    # ours, against the pages each generated document was made with.
    sizes_of = {kind: [1] if args.quick else [1, 20, 100] for kind in ("word", "excel", "ppt")}
    for text in args.office_sizes:
        kind, _, numbers = text.rpartition(":")
        for k in ([kind] if kind else sizes_of):
            sizes_of[k] = [int(n) for n in numbers.split(",") if n]
    profile = os.path.join(bench.home, "bare-profile")
    kinds = (("word", "docx"), ("excel", "xlsx"), ("ppt", "pptx"))

    def soffice(outdir, paths, label):
        return bench.bare(["soffice", *OFFICE_FLAGS, f"-env:UserInstallation=file://{profile}", "--convert-to",
                           "pdf", "--outdir", outdir, *paths], label, {"SAL_USE_VCLPLUGIN": "svp"})

    # Every kind at one size before the next size, so a stopped run has all kinds' small batches.
    warmed = set()
    order = sorted({size for sizes in sizes_of.values() for size in sizes})
    for size, (kind, ext) in [(size, k) for size in order for k in kinds if size in sizes_of[k[0]]]:
        docs = by_set[ext]
        chosen = docs[:size]
        if len(chosen) < size:
            continue
        paths = [fixture(d) for d in chosen]
        if kind not in warmed and not args.quick:
            warmed.add(kind)
            bench.runner.timed([driver, kind, bench.out("warm-ours", kind), paths[0]], bench.env)
            soffice(bench.out("warm-bare", kind), paths[:1], f"{kind} warm-up")
        label = f"{kind} {size}"
        ours = bench.ours([driver, kind, bench.out(f"{kind}-{size}-ours"), *paths], label)
        bare_dir = bench.out(f"{kind}-{size}-bare")
        bare = None if args.quick else soffice(bare_dir, paths, label)
        ours_pdfs = []
        for call in (ours["answer"] or {}).get("calls", []):
            result = call.get("result") or {}
            if kind == "word":
                ours_pdfs += [x.get("outputPath") for x in result.get("files", [])]
            elif kind == "excel":
                ours_pdfs += [x.get("outputPath") for x in result.get("outputs", [])]
            else:
                ours_pdfs.append(result.get("outputPath"))
        bench.gate(len(ours_pdfs) == size, f"{label}: {len(ours_pdfs)} PDFs of ours for {size} inputs")
        mismatched = 0
        for d, mine in zip(chosen, ours_pdfs):
            peer = os.path.join(bare_dir, os.path.splitext(os.path.basename(d["name"]))[0] + ".pdf")
            if args.quick:
                peer_pages = d["pages"]
            else:
                peer_pages = sbs.pdf_pages(peer) if os.path.exists(peer) else None
            bench.gate(peer_pages is not None, f"{label}: the bare run wrote no PDF for {d['name']}")
            mine_pages = sbs.pdf_pages(mine) if mine and os.path.exists(mine) else None
            bench.gate(mine_pages is not None and sbs.qpdf_checks(mine),
                       f"{label}: our PDF of {d['name']} does not open")
            if mine_pages != peer_pages:
                mismatched += 1
                bench.breaches.append(f"{label}: {d['name']}: ours {mine_pages} pages, bare {peer_pages}")
        if bare is None:
            continue
        pages = sum(d["pages"] for d in chosen)
        calls = len(ours["answer"]["calls"]) if ours["answer"] else 0
        row = bench.add(f"{kind}-to-pdf-{size}", "soffice --convert-to pdf, one run", ours, bare, files=size,
                        note=f"{pages} source pages, {calls} calls of ours, {mismatched} page-count mismatches")
        row["ours_seconds_per_document"] = ours["wall"] / size
        row["bare_seconds_per_document"] = bare["wall"] / size
        if size > 1 and kind in ("excel", "ppt"):
            # What the conversion's own steps cost bare: one office start per
            # document, a new private profile each for a workbook, the one
            # shared profile for a presentation.
            steps_dir = bench.out(f"{kind}-{size}-steps")
            fresh = "1" if kind == "excel" else ""
            script = ('n=0; for f; do n=$((n+1)); p="$PROFILE"; [ -n "$FRESH" ] && p="$PROFILE-$n"; '
                      'soffice ' + " ".join(OFFICE_FLAGS) + ' -env:UserInstallation=file://"$p" --convert-to pdf '
                      '--outdir "$OUT" "$f" >/dev/null || exit 1; done')
            steps = bench.bare(["sh", "-c", script, "sh", *paths], f"{label} steps",
                               {"SAL_USE_VCLPLUGIN": "svp", "PROFILE": os.path.join(steps_dir, "profile"),
                                "FRESH": fresh, "OUT": steps_dir})
            row = bench.add(f"{kind}-to-pdf-{size}", "soffice once per document, bare", ours, steps, files=size,
                            note="a new profile per workbook" if fresh else "one shared profile")
            row["bare_seconds_per_document"] = steps["wall"] / size


if __name__ == "__main__":
    sys.exit(main())
