#!/usr/bin/env python3
"""Writes a whisper model of hyper-parameters, filter bank and vocabulary
only, without tensors, which whisper loads as an empty model for testing:
the command-line tool runs on it and writes its outputs with no text.

  ggml_header_model.py OUTPUT
"""
import struct
import sys

GGML_MAGIC = 0x67676D6C
N_VOCAB = 51865  # a multilingual vocabulary, so that every language is known
N_MELS = 80
N_FFT = 201
VOCAB_TOKENS = 50257
BLANK_TOKEN = 220


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    hparams = [
        N_VOCAB,
        1500,  # audio context
        64,  # audio state
        1,  # audio heads
        4,  # audio layers
        448,  # text context
        64,  # text state
        1,  # text heads
        4,  # text layers
        N_MELS,
        1,  # f16
    ]
    out = bytearray(struct.pack("<I", GGML_MAGIC))
    out += struct.pack("<" + "i" * len(hparams), *hparams)
    out += struct.pack("<ii", N_MELS, N_FFT)
    out += bytes(4 * N_MELS * N_FFT)
    out += struct.pack("<i", VOCAB_TOKENS)
    for token in range(VOCAB_TOKENS):
        word = b" " if token == BLANK_TOKEN else b"t%d" % token
        out += struct.pack("<I", len(word)) + word
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
