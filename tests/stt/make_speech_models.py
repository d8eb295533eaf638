#!/usr/bin/python3
"""Writes tiny speech models for the tests into a folder (Debian python3-onnx).

Every model has the inputs, outputs and metadata the speech library expects
of its kind, with weights chosen so that the answers are predictable:
- offline and online (LSTM) transducers that emit the token "가" once at the
  start of every stream and blanks after it;
- a speaker embedding model (192 values) whose vector follows the loudness
  of the mel bands;
- a pyannote-like segmentation model that marks loud audio as one speaker.
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]
TOKENS = ["<blk>", "가", "나", "철", "수", "▁"]
CONTEXT = 2
DIM = 4


def save(graph, path, meta):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="norvash-tests")
    model.ir_version = 7
    for key, value in meta.items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = str(value)
    onnx.checker.check_model(model)
    onnx.save(model, path)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name=name)


def decoder_and_joiner(folder):
    vocab = len(TOKENS)
    # Decoder: the embedding of the last context token. Blank gives [1, 0],
    # every other token [0, 1].
    table = np.zeros((vocab, DIM), dtype=np.float32)
    table[0, 0] = 1
    table[1:, 1] = 1
    last = helper.make_node("Gather", ["y", "last_index"], ["last"], axis=1)
    embed = helper.make_node("Gather", ["table", "last"], ["decoder_out"], axis=0)
    graph = helper.make_graph(
        [last, embed], "decoder",
        [helper.make_tensor_value_info("y", TensorProto.INT64, ["N", CONTEXT])],
        [helper.make_tensor_value_info("decoder_out", TensorProto.FLOAT, ["N", DIM])],
        [const("table", table), const("last_index", np.array(CONTEXT - 1, dtype=np.int64))])
    save(graph, f"{folder}/decoder.onnx", {"context_size": CONTEXT, "vocab_size": vocab})

    # Joiner: after a blank the token "가" wins, after any token the blank.
    weights = np.zeros((DIM, vocab), dtype=np.float32)
    weights[0, 1] = 5
    weights[1, 0] = 5
    encoder_part = helper.make_node("MatMul", ["encoder_out", "encoder_weights"], ["from_encoder"])
    decoder_part = helper.make_node("MatMul", ["decoder_out", "weights"], ["from_decoder"])
    add = helper.make_node("Add", ["from_encoder", "from_decoder"], ["logit"])
    graph = helper.make_graph(
        [encoder_part, decoder_part, add], "joiner",
        [helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", DIM]),
         helper.make_tensor_value_info("decoder_out", TensorProto.FLOAT, ["N", DIM])],
        [helper.make_tensor_value_info("logit", TensorProto.FLOAT, ["N", vocab])],
        [const("weights", weights), const("encoder_weights", np.zeros((DIM, vocab), dtype=np.float32))])
    save(graph, f"{folder}/joiner.onnx", {})

    with open(f"{folder}/tokens.txt", "w", encoding="utf-8") as tokens:
        for index, token in enumerate(TOKENS):
            tokens.write(f"{token} {index}\n")


def offline_encoder(folder):
    project = helper.make_node("MatMul", ["x", "projection"], ["encoder_out"])
    lengths = helper.make_node("Identity", ["x_lens"], ["encoder_out_lens"])
    graph = helper.make_graph(
        [project, lengths], "encoder",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", 80]),
         helper.make_tensor_value_info("x_lens", TensorProto.INT64, ["N"])],
        [helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", "T", DIM]),
         helper.make_tensor_value_info("encoder_out_lens", TensorProto.INT64, ["N"])],
        [const("projection", np.full((80, DIM), 0.001, dtype=np.float32))])
    save(graph, f"{folder}/encoder.onnx", {"model_type": "zipformer2"})


def online_lstm_encoder(folder):
    layers, hidden, d_model = 1, 8, DIM
    frames = helper.make_node("Slice", ["x", "starts", "ends", "axes", "steps"], ["picked"])
    project = helper.make_node("MatMul", ["picked", "projection"], ["encoder_out"])
    next_h = helper.make_node("Identity", ["h"], ["next_h"])
    next_c = helper.make_node("Identity", ["c"], ["next_c"])
    graph = helper.make_graph(
        [frames, project, next_h, next_c], "encoder",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", 39, 80]),
         helper.make_tensor_value_info("h", TensorProto.FLOAT, [layers, "N", d_model]),
         helper.make_tensor_value_info("c", TensorProto.FLOAT, [layers, "N", hidden])],
        [helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", 8, DIM]),
         helper.make_tensor_value_info("next_h", TensorProto.FLOAT, [layers, "N", d_model]),
         helper.make_tensor_value_info("next_c", TensorProto.FLOAT, [layers, "N", hidden])],
        [const("starts", np.array([0], dtype=np.int64)), const("ends", np.array([32], dtype=np.int64)),
         const("axes", np.array([1], dtype=np.int64)), const("steps", np.array([4], dtype=np.int64)),
         const("projection", np.full((80, DIM), 0.001, dtype=np.float32))])
    save(graph, f"{folder}/encoder.onnx", {
        "model_type": "lstm", "num_encoder_layers": layers, "T": 39, "decode_chunk_len": 32,
        "rnn_hidden_size": hidden, "d_model": d_model})


def embedding(folder):
    rng = np.random.default_rng(3)
    mean = helper.make_node("ReduceMean", ["x"], ["pooled"], axes=[1], keepdims=0)
    project = helper.make_node("MatMul", ["pooled", "projection"], ["embedding"])
    graph = helper.make_graph(
        [mean, project], "embedding",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", 80])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, ["N", 192])],
        [const("projection", rng.standard_normal((80, 192)).astype(np.float32))])
    save(graph, f"{folder}/campplus.onnx", {
        "framework": "3d-speaker", "language": "Korean", "url": "", "comment": "", "output_dim": 192, "sample_rate": 16000, "normalize_samples": 1,
        "feature_normalize_type": "global-mean"})


def segmentation(folder):
    # Class 0 (nobody) against class 1 (the first speaker alone), from the
    # mean loudness under the kernel.
    kernel = np.zeros((7, 1, 991), dtype=np.float32)
    kernel[1, 0, :] = 1.0 / 991
    bias = np.array([0.02, 0, -1, -1, -1, -1, -1], dtype=np.float32)
    loud = helper.make_node("Abs", ["x"], ["loudness"])
    conv = helper.make_node("Conv", ["loudness", "kernel", "bias"], ["scores"], kernel_shape=[991], strides=[270])
    transpose = helper.make_node("Transpose", ["scores"], ["y"], perm=[0, 2, 1])
    graph = helper.make_graph(
        [loud, conv, transpose], "segmentation",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", 1, "T"])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, ["N", "F", 7])],
        [const("kernel", kernel), const("bias", bias)])
    save(graph, f"{folder}/seg.int8.onnx", {
        "model_type": "pyannote-segmentation-3.0", "sample_rate": 16000, "window_size": 160000, "receptive_field_size": 991,
        "receptive_field_shift": 270, "num_speakers": 3, "powerset_max_classes": 2, "num_classes": 7})


def main():
    kind, folder = sys.argv[1], sys.argv[2]
    if kind == "offline":
        offline_encoder(folder)
        decoder_and_joiner(folder)
        embedding(folder)
        segmentation(folder)
    elif kind == "online":
        online_lstm_encoder(folder)
        decoder_and_joiner(folder)
    else:
        raise SystemExit(f"unknown kind {kind}")


if __name__ == "__main__":
    main()
