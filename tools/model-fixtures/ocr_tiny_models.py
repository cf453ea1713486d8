#!/usr/bin/python3
"""Tiny text-recognition models for the tests (python3-onnx, opset 17, IR 8).

  det.onnx            Sigmoid(k * (c - ReduceMean(x, axes=[1]))): near 1 on dark
                      pixels of the normalised input, near 0 on light ones
  det-3d.onnx         the same map without its channel axis ([1, H, W])
  det-int64.onnx      the map cast to int64
  det-no-input.onnx   a graph without inputs whose output is a constant map
  rec.onnx            the mean over channels and height, averaged over 8-pixel
                      wide columns, then MatMul + Add onto 100 classes: dark
                      columns give class 1 (with a score of 1 or more once
                      clearly dark), light ones and the zero padding the blank 0
  dictionary.json     100 entries: "", then "a".."z", "A".."Z", "0".."9", "t62".."t98"

The bytes are the same on every run: nothing depends on the time or the machine.
Usage: ocr_tiny_models.py OUTPUT-FOLDER
"""

import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8
CLASSES = 100


def model(graph):
    m = helper.make_model(graph, producer_name="plovarix-model-fixtures", producer_version="1",
                          opset_imports=[helper.make_opsetid("", OPSET)])
    m.ir_version = IR_VERSION
    onnx.checker.check_model(m)
    return m


def image_input(name="x", height="h"):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, 3, height, "w"])


def constant(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def detector_nodes(output):
    return [
        helper.make_node("ReduceMean", ["x"], ["mean"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["c", "mean"], ["centred"]),
        helper.make_node("Mul", ["k", "centred"], ["scaled"]),
        helper.make_node("Sigmoid", ["scaled"], [output]),
    ]


def detector_constants():
    return [constant("c", np.array(0.0, dtype=np.float32)), constant("k", np.array(10.0, dtype=np.float32))]


def detector():
    graph = helper.make_graph(detector_nodes("maps"), "det", [image_input()],
                              [helper.make_tensor_value_info("maps", TensorProto.FLOAT, [1, 1, "h", "w"])],
                              detector_constants())
    return model(graph)


def detector_3d():
    nodes = detector_nodes("map4") + [helper.make_node("Squeeze", ["map4", "axes"], ["maps"])]
    graph = helper.make_graph(nodes, "det3d", [image_input()],
                              [helper.make_tensor_value_info("maps", TensorProto.FLOAT, [1, "h", "w"])],
                              detector_constants() + [constant("axes", np.array([1], dtype=np.int64))])
    return model(graph)


def detector_int64():
    nodes = detector_nodes("map4") + [helper.make_node("Cast", ["map4"], ["maps"], to=TensorProto.INT64)]
    graph = helper.make_graph(nodes, "det64", [image_input()],
                              [helper.make_tensor_value_info("maps", TensorProto.INT64, [1, 1, "h", "w"])],
                              detector_constants())
    return model(graph)


def detector_without_input():
    value = helper.make_tensor("value", TensorProto.FLOAT, [1, 1, 32, 32], np.zeros(32 * 32, dtype=np.float32))
    graph = helper.make_graph([helper.make_node("Constant", [], ["maps"], value=value)], "det0", [],
                              [helper.make_tensor_value_info("maps", TensorProto.FLOAT, [1, 1, 32, 32])])
    return model(graph)


def recogniser():
    weights = np.zeros((1, CLASSES), dtype=np.float32)
    bias = np.full((CLASSES,), -10.0, dtype=np.float32)
    weights[0, 0], bias[0] = 5.0, 1.0  # blank: light columns and the padding
    weights[0, 1], bias[1] = -20.0, 0.0  # class 1: columns darker than the middle
    nodes = [
        helper.make_node("ReduceMean", ["x"], ["mean"], axes=[1, 2], keepdims=1),
        helper.make_node("AveragePool", ["mean"], ["pooled"], kernel_shape=[1, 8], strides=[1, 8]),
        helper.make_node("Reshape", ["pooled", "steps_shape"], ["steps"]),
        helper.make_node("MatMul", ["steps", "weights"], ["logits_raw"]),
        helper.make_node("Add", ["logits_raw", "bias"], ["scores"]),
    ]
    graph = helper.make_graph(
        nodes, "rec", [image_input(height=48)],
        [helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1, "t", CLASSES])],
        [constant("steps_shape", np.array([1, -1, 1], dtype=np.int64)), constant("weights", weights),
         constant("bias", bias)])
    return model(graph)


def dictionary():
    letters = [chr(c) for c in range(ord("a"), ord("z") + 1)] + [chr(c) for c in range(ord("A"), ord("Z") + 1)]
    entries = [""] + letters + [str(d) for d in range(10)]
    entries += ["t%d" % i for i in range(len(entries) - 1, CLASSES - 1)]
    assert len(entries) == CLASSES
    return json.dumps(entries, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "det.onnx": detector().SerializeToString(),
        "det-3d.onnx": detector_3d().SerializeToString(),
        "det-int64.onnx": detector_int64().SerializeToString(),
        "det-no-input.onnx": detector_without_input().SerializeToString(),
        "rec.onnx": recogniser().SerializeToString(),
        "dictionary.json": dictionary(),
    }
    for name, data in files.items():
        path = os.path.join(out, name)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
