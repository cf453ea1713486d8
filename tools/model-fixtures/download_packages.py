#!/usr/bin/python3
"""Package settings for the model download tests: the sizes and SHA-256
digests of the files the tests serve from their loopback download server.

  download_packages.py OUTPUT MATTING-MODEL WHISPER-MODEL

  "matting-modnet"  the generated matting model (its size is the catalogue's)
  "whisper-base"    the header-only whisper model, at its own size
  "whisper-small"   a file of zero bytes at the release's size of
                    ggml-small.bin: the tests serve it sparse, only its
                    transfer matters
"""
import hashlib
import json
import os
import sys

WHISPER_SMALL_BYTES = 487601967
BLOCK = 1 << 20


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(BLOCK), b""):
            digest.update(block)
    return digest.hexdigest()


def zeros_digest(size):
    digest = hashlib.sha256()
    block = bytes(BLOCK)
    while size > 0:
        digest.update(block[:min(size, BLOCK)])
        size -= BLOCK
    return digest.hexdigest()


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    out, matting, whisper = sys.argv[1:]
    rows = {
        "matting-modnet": {"sha256": file_digest(matting)},
        "whisper-base": {"bytes": os.path.getsize(whisper), "sha256": file_digest(whisper)},
        "whisper-small": {"sha256": zeros_digest(WHISPER_SMALL_BYTES)},
    }
    with open(out + ".tmp", "w") as f:
        json.dump(rows, f, indent=2)
        f.write("\n")
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
