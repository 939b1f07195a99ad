"""Writes a GGUF version 3 file: metadata, tensor directory, aligned data."""
import struct

import numpy as np

# A cache line, so that the engine's vector loads of a panel's steps do not
# straddle two.
ALIGNMENT = 64

F32, F16, Q8_0 = 0, 1, 8
# Q8_0 values in the engine's panel layout (docs/engine.md); the file's type
# id stays Q8_0's, and the metadata key Q8_0_LAYOUT_KEY tells the layout.
Q8_0_PANELS = "q8_0_panels"
TYPE_IDS = {F32: F32, F16: F16, Q8_0: Q8_0, Q8_0_PANELS: Q8_0}
Q8_0_LAYOUT_KEY = "transcribe.q8_0_layout"
Q8_0_LAYOUT_PANELS = "panels16"
PANEL_ROWS = 16

_UINT32, _INT32, _BOOL, _STRING, _ARRAY = 4, 5, 7, 8, 9


def _string(text):
    raw = text.encode("utf-8")
    return struct.pack("<Q", len(raw)) + raw


def _value(value):
    """The type id and bytes of a metadata value."""
    if isinstance(value, bool):
        return _BOOL, struct.pack("<B", value)
    if isinstance(value, str):
        return _STRING, _string(value)
    if isinstance(value, Int32List):
        return _ARRAY, struct.pack("<IQ", _INT32, len(value)) + np.asarray(value, dtype="<i4").tobytes()
    if isinstance(value, list):
        return _ARRAY, struct.pack("<IQ", _STRING, len(value)) + b"".join(_string(v) for v in value)
    if isinstance(value, int):
        return _UINT32, struct.pack("<I", value)
    raise TypeError(f"no GGUF type for {value!r}")


class Int32List(list):
    """A metadata array of int32 (a plain list of strings is a string array)."""


def quantize_q8_0(matrix):
    """Rows of 32-value blocks: an F16 scale d, then 32 int8 q with value = d*q."""
    values = np.asarray(matrix, dtype=np.float32).reshape(-1, 32)
    scale = (np.abs(values).max(axis=1) / 127.0).astype(np.float16)
    divisor = scale.astype(np.float32)
    divisor[divisor == 0] = 1.0
    q = np.clip(np.rint(values / divisor[:, None]), -127, 127).astype(np.int8)
    blocks = np.empty((values.shape[0], 34), dtype=np.uint8)
    blocks[:, :2] = scale.reshape(-1, 1).view(np.uint8)
    blocks[:, 2:] = q.view(np.uint8)
    return blocks


def q8_0_panels(blocks, rows, cols):
    """Rows of Q8_0 blocks laid out in panels of PANEL_ROWS rows: per panel,
    for each block the 8 steps of 4 values of every row (each value plus 128
    as an unsigned byte), then the rows' scales of each block; the rows after
    the last whole panel stay plain blocks."""
    per_row = cols // 32
    blocks = blocks.reshape(rows, per_row, 34)
    whole = rows // PANEL_ROWS * PANEL_ROWS
    panels = blocks[:whole].reshape(-1, PANEL_ROWS, per_row, 34)
    values = (panels[..., 2:] ^ 0x80).reshape(-1, PANEL_ROWS, per_row, 8, 4).transpose(0, 2, 3, 1, 4)
    scales = panels[..., :2].transpose(0, 2, 1, 3)
    laid_out = np.concatenate([values.reshape(len(panels), -1), scales.reshape(len(panels), -1)], axis=1)
    return np.concatenate([laid_out.reshape(-1), blocks[whole:].reshape(-1)])


def dequantize_q8_0(blocks, shape):
    scale = blocks[:, :2].copy().view(np.float16).astype(np.float32)
    q = blocks[:, 2:].copy().view(np.int8).astype(np.float32)
    return (q * scale).reshape(shape)


def tensor_bytes(array, kind):
    if kind == F32:
        return np.ascontiguousarray(array, dtype="<f4").tobytes()
    if kind == F16:
        return np.ascontiguousarray(array, dtype="<f2").tobytes()
    if kind == Q8_0:
        return quantize_q8_0(array).tobytes()
    if kind == Q8_0_PANELS:
        rows, cols = array.shape
        return q8_0_panels(quantize_q8_0(array), rows, cols).tobytes()
    raise ValueError(f"unknown tensor type {kind}")


def write_gguf(path, metadata, tensors):
    """metadata: [(key, value)]; tensors: [(name, numpy array, type)], the
    array in row-major order, so its GGUF dims are its shape reversed; a
    Q8_0_PANELS array is a matrix."""
    head = [b"GGUF", struct.pack("<IQQ", 3, len(tensors), len(metadata) + 1)]
    for key, value in [("general.alignment", ALIGNMENT)] + list(metadata):
        kind, raw = _value(value)
        head += [_string(key), struct.pack("<I", kind), raw]
    blobs, offset = [], 0
    for name, array, kind in tensors:
        dims = list(reversed(array.shape))
        head += [_string(name), struct.pack("<I", len(dims)), struct.pack(f"<{len(dims)}Q", *dims),
                 struct.pack("<IQ", TYPE_IDS[kind], offset)]
        blob = tensor_bytes(array, kind)
        blobs.append(blob + b"\0" * (-len(blob) % ALIGNMENT))
        offset += len(blobs[-1])
    header = b"".join(head)
    with open(path, "wb") as out:
        out.write(header + b"\0" * (-len(header) % ALIGNMENT))
        for blob in blobs:
            out.write(blob)
