#!/usr/bin/env python3
"""The fixture translation engine, at the release's exact sizes.

Usage: translation_fixtures.py STAND_IN OUT

Writes below OUT:
  server/translation/4.0.33/mtranserver.exe   the stand-in server padded with zero bytes
                                              to 129,295,360 bytes (an ELF runs unchanged
                                              with a padded tail; checked here)
  server/translation/4.0.33/models/*.zst      the seven model files: each decodes to exactly
                                              its "decompressedSize" of deterministic content
                                              and is brought to exactly its "size" by a
                                              trailing zstd skippable frame (checked with the
                                              zstd tool)
  package-settings.json                       the "translation" row of the package settings:
                                              the executable's digest and, per model, the
                                              two digests and the two UUIDs
  records.json                                the model manifest as Python's JSON writer
                                              lays it out, for comparison
  broken/{long,short,corrupt}.zst, broken/broken.json
                                              small files that decode one byte too long, one
                                              byte short, or fail, with the size and digest
                                              they are expected to decode to
"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import uuid

VERSION = "4.0.33"
EXECUTABLE_BYTES = 129_295_360
ANDROID = "env.appinfo.OS == 'Android'"
# name, fileType, version, source, target, size, decompressedSize, filter_expression, schema, last_modified
RECORDS = [
    ("lex.50.50.enzh.s2t.bin", "lex", "3.0", "en", "zh-Hans", 2499275, 6506248, "", 1758911459908, 1758911497169),
    ("model.enzh.intgemm.alphas.bin", "model", "3.0", "en", "zh-Hans", 32923790, 43849787, "", 1758911446598,
     1758911497143),
    ("srcvocab.enzh.spm", "srcvocab", "3.0", "en", "zh-Hans", 348078, 806952, "", 1758911434397, 1758911497165),
    ("trgvocab.enzh.spm", "trgvocab", "3.0", "en", "zh-Hans", 354994, 772004, "", 1758911406262, 1758911497157),
    ("lex.50.50.zhen.s2t.bin", "lex", "3.1", "zh-Hans", "en", 3427789, 9219192, ANDROID, 1758911380254,
     1758911497154),
    ("model.zhen.intgemm.alphas.bin", "model", "3.1", "zh-Hans", "en", 32186434, 43977787, ANDROID, 1758911388735,
     1758911497150),
    ("vocab.zhen.spm", "vocab", "3.1", "zh-Hans", "en", 611595, 1359697, ANDROID, 1758911397431, 1758911497161),
]
SKIPPABLE_MAGIC = 0x184D2A50
UUID_SPACE = uuid.UUID("6f1c9d3e-2b4a-4c8e-9a57-0d2e8b1f4c63")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def content(name, size):
    """Deterministic bytes: a 4 KiB unit from the name, stamped with its offset every 64 KiB."""
    unit = b"".join(hashlib.sha256(("%s:%d" % (name, i)).encode()).digest() for i in range(128))
    rest = (unit * 16)[8:]
    return b"".join(struct.pack("<Q", offset) + rest for offset in range(0, size, len(rest) + 8))[:size]


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c", "-3"], input=data, stdout=subprocess.PIPE, check=True).stdout


def unzstd_size(path):
    out = subprocess.run(["zstd", "-q", "-d", "-c", path], stdout=subprocess.PIPE, check=True).stdout
    return len(out), sha256(out)


def write_padded(path, compressed, size):
    """The frame, then a skippable frame of zero bytes up to `size`; the file's digest."""
    pad = size - len(compressed) - 8
    if pad < 0:
        raise SystemExit("compressed form of %d bytes does not fit in %d" % (len(compressed), size))
    header = struct.pack("<II", SKIPPABLE_MAGIC, pad)
    digest = hashlib.sha256(compressed + header)
    zeros = b"\0" * (1 << 20)
    for left in range(pad, 0, -len(zeros)):
        digest.update(zeros[:min(left, len(zeros))])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(compressed + header)
        f.truncate(size)
    os.replace(temporary, path)
    return digest.hexdigest()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def manifest(models):
    data = []
    for (name, file_type, version, source, target, size, dsize, expression, schema, modified), row in zip(
            RECORDS, models):
        data.append({
            "name": name, "schema": schema, "version": version, "fileType": file_type,
            "attachment": {"hash": row["hash"], "size": size, "filename": name + ".zst",
                           "location": "main-workspace/translations-models-v2/%s.zst" % row["location"],
                           "mimetype": "application/zstd"},
            "architecture": "base-memory", "sourceLanguage": source, "targetLanguage": target,
            "decompressedHash": row["decompressedHash"], "decompressedSize": dsize,
            "filter_expression": expression, "id": row["id"], "last_modified": modified,
        })
    return json.dumps({"data": data}, indent=2, ensure_ascii=False) + "\n"


def main():
    stand_in, out = sys.argv[1], sys.argv[2]
    engine = os.path.join(out, "server", "translation", VERSION)

    with open(stand_in, "rb") as f:
        executable = f.read()
    if len(executable) > EXECUTABLE_BYTES:
        raise SystemExit("the stand-in is larger than the release executable")
    executable += b"\0" * (EXECUTABLE_BYTES - len(executable))
    exe_path = os.path.join(engine, "mtranserver.exe")
    write(exe_path, executable)
    os.chmod(exe_path, 0o755)
    # Without its command line the stand-in refuses to serve and ends with 2.
    if subprocess.run([exe_path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL).returncode != 2:
        raise SystemExit("the padded executable does not run")

    models = []
    for (name, _type, _version, _source, _target, size, dsize, *_rest) in RECORDS:
        plain = content(name, dsize)
        path = os.path.join(engine, "models", name + ".zst")
        packed_sha256 = write_padded(path, zstd(plain), size)
        if os.path.getsize(path) != size or unzstd_size(path) != (dsize, sha256(plain)):
            raise SystemExit("%s does not decode to its size" % path)
        models.append({"hash": packed_sha256, "decompressedHash": sha256(plain),
                       "id": str(uuid.uuid5(UUID_SPACE, "id:" + name)),
                       "location": str(uuid.uuid5(UUID_SPACE, "location:" + name))})

    settings = {"translation": {"executableSha256": sha256(executable), "models": models}}
    write(os.path.join(out, "package-settings.json"), (json.dumps(settings, indent=2) + "\n").encode())
    text = manifest(models)
    if len(text.encode()) != 5812 or text.count("\n") != 151:
        raise SystemExit("the manifest is not 5812 bytes in 151 lines")
    write(os.path.join(out, "records.json"), text.encode())

    # Small files that must fail their unpacking.
    plain = content("broken", 100_000)
    broken = {}
    for variant, data in (("long", zstd(plain + b"x")), ("short", zstd(plain[:-1])), ("corrupt", zstd(plain))):
        if variant == "corrupt":
            middle = len(data) // 2
            data = data[:middle] + bytes(b ^ 0x5A for b in data[middle:middle + 64]) + data[middle + 64:]
        write(os.path.join(out, "broken", variant + ".zst"), data)
        broken[variant] = {"size": len(plain), "sha256": sha256(plain)}
    write(os.path.join(out, "broken", "broken.json"), (json.dumps(broken, indent=2) + "\n").encode())


if __name__ == "__main__":
    main()
