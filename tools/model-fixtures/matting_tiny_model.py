#!/usr/bin/python3
"""Tiny portrait-matting models for the tests (python3-onnx, opset 17, IR 8).

Each takes x [1, 3, 512, 512] (channels normalised to -1..1) and is padded to
exactly 25,888,640 bytes, the catalogue size of "modnet.onnx", with one
unknown ModelProto field (number 999) that ONNX readers skip.

  matting.onnx            Sigmoid(10 * (ReduceMean(x, axes=[1]) - 0.5)) as
                          [1, 1, 512, 512]: bright pixels become foreground
  matting-pooled.onnx     the same followed by a 2 x 2 AveragePool: a 256 x 256 mask
  matting-blank.onnx      Sigmoid(10 * (ReduceMean(x, axes=[1]) - 3)): a mask of
                          almost nothing, whatever the picture
  matting-5d.onnx         the mask reshaped to [1, 1, 1, 512, 512]
  matting-no-output.onnx  a graph that declares no output
  matting-int64.onnx      the mask cast to int64

The bytes are the same on every run; the SHA-256 of each file is printed.
Usage: matting_tiny_model.py OUTPUT-FOLDER
"""

import hashlib
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8
SIDE = 512
MODEL_BYTES = 25888640
PADDING_FIELD = 999
WIRE_LENGTH_DELIMITED = 2


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def padded(data):
    """The model followed by one length-delimited field of zeros, MODEL_BYTES in all."""
    size = MODEL_BYTES - len(data)
    tag = varint((PADDING_FIELD << 3) | WIRE_LENGTH_DELIMITED)
    for length_bytes in range(1, 11):
        length = size - len(tag) - length_bytes
        if length >= 0 and len(varint(length)) == length_bytes:
            out = data + tag + varint(length) + bytes(length)
            assert len(out) == MODEL_BYTES
            return out
    raise SystemExit("matting_tiny_model: no padding field of %d bytes" % size)


def model(nodes, outputs, constants, check=True):
    inputs = [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, SIDE, SIDE])]
    graph = helper.make_graph(nodes, "matting", inputs, outputs, constants)
    m = helper.make_model(graph, producer_name="plovarix-model-fixtures", producer_version="1",
                          opset_imports=[helper.make_opsetid("", OPSET)])
    m.ir_version = IR_VERSION
    if check:
        onnx.checker.check_model(m)
    return m.SerializeToString()


def constant(name, value, dtype=np.float32):
    return numpy_helper.from_array(np.asarray(value, dtype=dtype), name)


def mask_nodes(output, centre_name="c"):
    return [
        helper.make_node("ReduceMean", ["x"], ["mean"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["mean", centre_name], ["centred"]),
        helper.make_node("Mul", ["k", "centred"], ["scaled"]),
        helper.make_node("Sigmoid", ["scaled"], [output]),
    ]


def mask_constants(centre):
    return [constant("c", centre), constant("k", 10.0)]


def float_output(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def matting(centre=0.5):
    return model(mask_nodes("mask"), [float_output("mask", [1, 1, SIDE, SIDE])], mask_constants(centre))


def pooled():
    nodes = mask_nodes("full") + [
        helper.make_node("AveragePool", ["full"], ["mask"], kernel_shape=[2, 2], strides=[2, 2])]
    return model(nodes, [float_output("mask", [1, 1, SIDE // 2, SIDE // 2])], mask_constants(0.5))


def five_dimensions():
    nodes = mask_nodes("full") + [helper.make_node("Reshape", ["full", "shape"], ["mask"])]
    return model(nodes, [float_output("mask", [1, 1, 1, SIDE, SIDE])],
                 mask_constants(0.5) + [constant("shape", [1, 1, 1, SIDE, SIDE], np.int64)])


def no_output():
    # The checker wants an output; the runtime loads the graph without one.
    return model(mask_nodes("mask"), [], mask_constants(0.5), check=False)


def int64_output():
    nodes = mask_nodes("full") + [helper.make_node("Cast", ["full"], ["mask"], to=TensorProto.INT64)]
    return model(nodes, [helper.make_tensor_value_info("mask", TensorProto.INT64, [1, 1, SIDE, SIDE])],
                 mask_constants(0.5))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "matting.onnx": matting(),
        "matting-pooled.onnx": pooled(),
        "matting-blank.onnx": matting(centre=3.0),
        "matting-5d.onnx": five_dimensions(),
        "matting-no-output.onnx": no_output(),
        "matting-int64.onnx": int64_output(),
    }
    for name, data in files.items():
        data = padded(data)
        path = os.path.join(out, name)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
        print("%s  %s" % (hashlib.sha256(data).hexdigest(), name))


if __name__ == "__main__":
    main()
