#!/usr/bin/env python3
"""Builds the Traditional-to-Simplified conversion dictionary from the OpenCC
data installed on the build machine.

The program converts in two passes: the first with "entries" (Traditional
phrases and characters to Simplified), the second with "variantEntries", which
turns the Taiwan variant characters that survive the first pass into the form
the full OpenCC chain would give, while phrases that keep such a character map
to themselves and so protect it. A variant pair is left out where it would
change a character the first pass legitimately produces (for example the
simplified form of another character) or would leave the simplified repertoire.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys

SOURCES = ["TSPhrases", "TSCharacters", "TWVariantsRevPhrases", "TWVariants"]


def is_cjk_ideograph(ch):
    c = ord(ch)
    return (0x3400 <= c <= 0x4DBF or 0x4E00 <= c <= 0x9FFF or 0xF900 <= c <= 0xFAFF
            or 0x20000 <= c <= 0x3134F or 0x2F800 <= c <= 0x2FA1F)


def in_gb2312(text):
    try:
        text.encode("gb2312")
        return True
    except UnicodeEncodeError:
        return False


def read_pairs(path):
    pairs = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            source, _, targets = line.partition("\t")
            target = targets.split(" ")[0]
            if source and target:
                pairs.append((source, target))
    return pairs


def convert(text, table, longest):
    out = []
    i = 0
    while i < len(text):
        for length in range(min(longest, len(text) - i), 0, -1):
            piece = text[i:i + length]
            if piece in table:
                out.append(table[piece])
                i += length
                break
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def add(pairs, seen, source, target):
    if source in seen or not all(is_cjk_ideograph(c) for c in source):
        return
    seen.add(source)
    pairs.append([source, target])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--opencc-dict", required=True)
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--json", required=True)
    parser.add_argument("--cpp", required=True)
    args = parser.parse_args()

    os.makedirs(args.work_dir, exist_ok=True)
    texts = {}
    sources = []
    for name in SOURCES:
        text_path = os.path.join(args.work_dir, name + ".txt")
        subprocess.run([args.opencc_dict, "-i", os.path.join(args.data_dir, name + ".ocd2"), "-o", text_path,
                        "-f", "ocd2", "-t", "text"], check=True, stdout=subprocess.DEVNULL)
        with open(text_path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        sources.append({"name": name + ".txt", "sha256": digest})
        texts[name] = read_pairs(text_path)

    ts = {}
    for source, target in texts["TSPhrases"] + texts["TSCharacters"]:
        ts.setdefault(source, target)
    longest = max(len(s) for s in ts)

    def to_simplified(text):
        return convert(text, ts, longest)

    entries, seen = [], set()
    for source, target in texts["TSPhrases"] + texts["TSCharacters"]:
        add(entries, seen, source, target)
    # Variant phrases whose full-chain result differs from the plain first pass.
    for phrase, standard in texts["TWVariantsRevPhrases"]:
        if to_simplified(standard) != to_simplified(phrase):
            add(entries, seen, phrase, to_simplified(standard))

    # Characters the first pass makes out of other characters: a variant pair
    # may rewrite such a character only when the chain agrees for all of them.
    produced_from = {}
    for source, target in ts.items():
        if len(source) == 1 and target != source:
            produced_from.setdefault(target, []).append(source)
    twv_rev = {variant: standard for standard, variant in texts["TWVariants"]}

    def chain(ch):
        return to_simplified(twv_rev.get(ch, ch))

    variants, variant_seen = [], set()
    for standard, variant in texts["TWVariants"]:
        before, after = to_simplified(variant), to_simplified(standard)
        if before == after or len(before) != 1:
            continue
        if any(chain(t) != after for t in produced_from.get(before, [])):
            continue
        # Simplified output stays within the simplified repertoire.
        if in_gb2312(before) and not in_gb2312(after):
            continue
        add(variants, variant_seen, before, after)
    variant_chars = {source for source, _ in variants}
    for phrase, standard in texts["TWVariantsRevPhrases"]:
        first_pass = to_simplified(phrase)
        if len(first_pass) > 1 and any(c in variant_chars for c in first_pass):
            add(variants, variant_seen, first_pass, to_simplified(standard))

    document = {
        "version": args.version,
        "sources": sources,
        "sourceEntryCount": sum(len(texts[n]) for n in SOURCES),
        "entries": entries,
        "variantEntries": variants,
    }
    data = (json.dumps(document, ensure_ascii=False, separators=(",", ":")) + "\n").encode("utf-8")
    with open(args.json, "wb") as f:
        f.write(data)
    with open(args.cpp, "w", encoding="ascii") as f:
        f.write("// Generated from the OpenCC data at build time; do not edit.\n")
        f.write("#include <cstddef>\n\nnamespace chinese_text {\n")
        f.write("extern const char kDictionaryJson[];\nextern const std::size_t kDictionaryJsonSize;\n")
        f.write("alignas(16) const char kDictionaryJson[] = {\n")
        for start in range(0, len(data), 24):
            f.write("".join("%d," % (b if b < 128 else b - 256) for b in data[start:start + 24]) + "\n")
        f.write("0};\n")
        f.write("const std::size_t kDictionaryJsonSize = %d;\n" % len(data))
        f.write("}  // namespace chinese_text\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
