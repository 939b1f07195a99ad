"""Checks a Whisper model file by the rules the engine library applies when
it loads one: the GGUF container (transcribe/src/gguf_reader.cpp), the model
description (model_description.cpp) and the Whisper layout
(whisper/model_layout.cpp), in the engine's order and with its reasons. The
converter runs it on what it wrote, so that no file the engine would refuse
reaches the models folder; tests/transcribe/whisper_model_check_test.py loads
broken files through both and keeps the two in step.

    whisper_model_check.py [--current] MODEL.gguf

With --current the file must also hold its Q8_0 matrices in the panel layout
the converter writes now, not row after row as files written before it
(which the engine still loads, laying them out anew at every load).
"""
import struct
import sys

GGML_TYPE_SIZES = {  # type id: (values per block, bytes per block)
    0: (1, 4), 1: (1, 2), 2: (32, 18), 3: (32, 20), 6: (32, 22), 7: (32, 24), 8: (32, 34), 9: (32, 36),
    10: (256, 84), 11: (256, 110), 12: (256, 144), 13: (256, 176), 14: (256, 210), 15: (256, 292),
    24: (1, 1), 25: (1, 2), 26: (1, 4), 27: (1, 8), 28: (1, 8), 30: (1, 2),
}
F32, F16, Q8_0 = 0, 1, 8
MATRIX_TYPES = (F32, F16, Q8_0)
Q8_0_LAYOUT_KEY = "transcribe.q8_0_layout"
Q8_0_LAYOUT_PANELS = "panels16"
Q8_0_LAYOUTS = (Q8_0_LAYOUT_PANELS, "rows")

_SCALARS = {0: "B", 1: "b", 2: "H", 3: "h", 4: "I", 5: "i", 6: "f", 7: "B", 10: "Q", 11: "q", 12: "d"}
_STRING, _ARRAY, _UINT32, _INT32, _BOOL = 8, 9, 4, 5, 7
_MAX_KEY = 65535
_MAX_DIMS = 4
_MAX_ARRAY_DEPTH = 8

MAX_MELS, MAX_CTX, MAX_STATE, MAX_HEADS, MAX_LAYERS, MAX_VOCAB = 256, 4096, 8192, 128, 128, 1 << 20
MAX_TOKEN_TEXT = 512
MAX_MERGE_TEXT = 2 * MAX_TOKEN_TEXT + 1
MAX_LIST_TEXT = 16 << 20


class ModelCheckError(Exception):
    """The engine would refuse the file; the text is the engine's reason."""


class _Value:
    def __init__(self, kind, value, element=None):
        self.kind, self.value, self.element = kind, value, element


class _Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n, what):
        if n > len(self.data) - self.pos:
            raise ModelCheckError(f"file ends inside {what}")
        self.pos += n
        return self.data[self.pos - n:self.pos]

    def number(self, fmt, what):
        return struct.unpack("<" + fmt, self.take(struct.calcsize("<" + fmt), what))[0]

    def string(self, max_length, what):
        length = self.number("Q", what)
        if length > max_length:
            raise ModelCheckError(f"{what} too long")
        return bytes(self.take(length, what)).decode("utf-8", "surrogateescape")

    def kind(self):
        code = self.number("I", "a value type")
        if code > 12:
            raise ModelCheckError(f"unknown value type {code}")
        return code

    def value(self, kind, depth):
        if kind == _STRING:
            return _Value(kind, self.string(1 << 64, "a string"))
        if kind == _ARRAY:
            if depth + 1 > _MAX_ARRAY_DEPTH:
                raise ModelCheckError("arrays nested too deeply")
            element, count = self.kind(), self.number("Q", "an array")
            if element in _SCALARS:
                size = struct.calcsize("<" + _SCALARS[element])
                raw = self.take(count * size, "an array")
                items = list(struct.unpack(f"<{count}{_SCALARS[element]}", raw))
                if element == _BOOL and any(item > 1 for item in items):
                    raise ModelCheckError(f"bool value {max(items)}")
            else:
                items = [self.value(element, depth + 1) for _ in range(count)]
            return _Value(kind, items, element)
        item = self.number(_SCALARS[kind], "a value")
        if kind == _BOOL and item > 1:
            raise ModelCheckError(f"bool value {item}")
        return _Value(kind, item)


def _read_container(data):
    """Metadata {key: _Value} and tensors {name: (dims, type, offset, bytes)}, checked as the reader does."""
    if len(data) < 4:
        raise ModelCheckError("shorter than a GGUF header")
    if bytes(data[:4]) != b"GGUF":
        raise ModelCheckError("no GGUF magic")
    reader = _Reader(data)
    reader.pos = 4
    version = reader.number("I", "the header")
    if version not in (2, 3):
        raise ModelCheckError(f"GGUF version {version}")
    n_tensors, n_pairs = reader.number("Q", "the header"), reader.number("Q", "the header")
    metadata = {}
    for _ in range(n_pairs):
        key = reader.string(_MAX_KEY, "a metadata key")
        if not key:
            raise ModelCheckError("empty metadata key")
        if key in metadata:
            raise ModelCheckError(f"duplicate metadata key {key}")
        metadata[key] = reader.value(reader.kind(), 0)
    alignment = metadata.get("general.alignment")
    if alignment is None:
        alignment = 32
    elif alignment.kind != _UINT32 or alignment.value == 0 or alignment.value & (alignment.value - 1):
        raise ModelCheckError("general.alignment is not a power of two of type uint32")
    else:
        alignment = alignment.value
    tensors = {}
    for _ in range(n_tensors):
        name = reader.string(_MAX_KEY, "a tensor name")
        if name in tensors:
            raise ModelCheckError(f"duplicate tensor {name}")
        n_dims = reader.number("I", "the tensor directory")
        if n_dims == 0 or n_dims > _MAX_DIMS:
            raise ModelCheckError(f"tensor {name} has {n_dims} dimensions")
        dims = [reader.number("Q", "the tensor directory") for _ in range(n_dims)]
        kind, offset = reader.number("I", "the tensor directory"), reader.number("Q", "the tensor directory")
        if offset % alignment:
            raise ModelCheckError(f"tensor {name} is misaligned")
        tensors[name] = (dims, kind, offset, _byte_size(name, dims, kind))
    data_offset = -(-reader.pos // alignment) * alignment
    room = max(len(data) - data_offset, 0)
    for name, (_, _, offset, size) in tensors.items():
        if data_offset > len(data) or offset + size > room:
            raise ModelCheckError(f"tensor {name} lies beyond the end of the file")
    placed = sorted(tensors.items(), key=lambda item: item[1][2])
    for (before, (_, _, start, size)), (name, (_, _, offset, _)) in zip(placed, placed[1:]):
        if start + size > offset:
            raise ModelCheckError(f"tensor {name} overlaps tensor {before}")
    return metadata, tensors


def _byte_size(name, dims, kind):
    if kind not in GGML_TYPE_SIZES:
        raise ModelCheckError(f"tensor {name} has unknown type {kind}")
    if 0 in dims:
        raise ModelCheckError(f"tensor {name} has an empty dimension")
    values_per_block, bytes_per_block = GGML_TYPE_SIZES[kind]
    if dims[0] % values_per_block:
        raise ModelCheckError(f"tensor {name} has rows that are not whole blocks")
    count = 1
    for dim in dims:
        count *= dim
    return count // values_per_block * bytes_per_block


def _describe(metadata):
    def unsupported(key, what):
        return ModelCheckError(f"metadata {key} {what}")

    arch = metadata.get("general.architecture")
    if arch is None:
        raise unsupported("general.architecture", "is missing")
    if arch.kind != _STRING or not arch.value:
        raise unsupported("general.architecture", "is not a name")
    for key, kind, what in (("transcribe.variant", _STRING, "is not a string"),
                            ("transcribe.languages", _ARRAY, "is not an array of strings"),
                            ("transcribe.language_detect", _BOOL, "is not a bool")):
        value = metadata.get(key)
        if value is not None and (value.kind != kind or (kind == _ARRAY and value.element != _STRING)):
            raise unsupported(key, what)
    return arch.value


class _Layout:
    def __init__(self, metadata, tensors):
        self.metadata, self.tensors = metadata, tensors

    def require(self, key):
        if key not in self.metadata:
            raise ModelCheckError(f"metadata {key} is missing")
        return self.metadata[key]

    def count(self, key, low, high):
        value = self.require(key)
        if value.kind != _UINT32:
            raise ModelCheckError(f"metadata {key} is not a uint32")
        if not low <= value.value <= high:
            raise ModelCheckError(f"metadata {key} = {value.value} is out of range")
        return value.value

    def strings(self, key, max_text):
        value = self.require(key)
        if value.kind != _ARRAY or value.element != _STRING:
            raise ModelCheckError(f"metadata {key} is not an array of strings")
        texts = [item.value for item in value.value]
        sizes = [len(text.encode("utf-8", "surrogateescape")) for text in texts]
        if any(size > max_text for size in sizes):
            raise ModelCheckError(f"metadata {key} holds a text longer than {max_text} bytes")
        if sum(sizes) > MAX_LIST_TEXT:
            raise ModelCheckError(f"metadata {key} holds more than {MAX_LIST_TEXT} bytes")
        return texts

    def token_list(self, key, n_vocab):
        value = self.metadata.get(key)
        if value is None:
            return
        if value.kind != _ARRAY or value.element != _INT32:
            raise ModelCheckError(f"metadata {key} is not an array of int32")
        if any(not 0 <= token < n_vocab for token in value.value):
            raise ModelCheckError(f"metadata {key} names a token outside the vocabulary")

    def q8_0_layout(self):
        """The layout of the Q8_0 matrices: panels as the converter writes them, or rows (no key) as older files."""
        value = self.metadata.get(Q8_0_LAYOUT_KEY)
        if value is None:
            return
        if value.kind != _STRING:
            raise ModelCheckError(f"metadata {Q8_0_LAYOUT_KEY} is not a string")
        if value.value not in Q8_0_LAYOUTS:
            raise ModelCheckError(f"metadata {Q8_0_LAYOUT_KEY} names a layout this engine does not know")

    def tensor(self, name, dims, types):
        if name not in self.tensors:
            raise ModelCheckError(f"tensor {name} is missing")
        found_dims, kind, offset, _ = self.tensors[name]
        if found_dims != dims:
            raise ModelCheckError(f"tensor {name} has the wrong shape")
        if kind not in types:
            raise ModelCheckError(f"tensor {name} has an unsupported type {kind}")
        if offset % 4:
            raise ModelCheckError(f"tensor {name} is misaligned")

    def vector(self, name, n):
        self.tensor(name, [n], (F32,))

    def norm(self, prefix, d):
        self.vector(f"{prefix}.weight", d)
        self.vector(f"{prefix}.bias", d)

    def linear(self, prefix, n_in, n_out, bias=True):
        self.tensor(f"{prefix}.weight", [n_in, n_out], MATRIX_TYPES)
        if bias:
            self.vector(f"{prefix}.bias", n_out)

    def attention(self, prefix, d, d_source):
        self.linear(f"{prefix}.query", d, d)
        self.linear(f"{prefix}.key", d_source, d, bias=False)
        self.linear(f"{prefix}.value", d_source, d)
        self.linear(f"{prefix}.out", d, d)

    def mlp(self, prefix, d):
        self.linear(f"{prefix}.0", d, 4 * d)
        self.linear(f"{prefix}.2", 4 * d, d)

    def check(self):
        h = {name: self.count(f"whisper.{name}", low, high) for name, low, high in (
            ("n_mels", 1, MAX_MELS), ("n_audio_ctx", 1, MAX_CTX), ("n_audio_state", 1, MAX_STATE),
            ("n_audio_head", 1, MAX_HEADS), ("n_audio_layer", 1, MAX_LAYERS), ("n_text_ctx", 8, MAX_CTX),
            ("n_text_state", 1, MAX_STATE), ("n_text_head", 1, MAX_HEADS), ("n_text_layer", 1, MAX_LAYERS),
            ("n_vocab", 1, MAX_VOCAB))}
        for side in ("audio", "text"):
            if h[f"n_{side}_state"] % h[f"n_{side}_head"]:
                raise ModelCheckError(f"{side} state is not a multiple of its head count")
        n_vocab = h["n_vocab"]
        special = {name: self.count(f"whisper.token.{name}", 0, n_vocab - 1) for name in (
            "eot", "sot", "translate", "transcribe", "sot_prev", "sot_lm", "no_speech", "no_timestamps",
            "timestamp_begin", "language_begin")}
        eot, timestamp_begin = special["eot"], special["timestamp_begin"]
        if any(not eot < special[name] < timestamp_begin for name in (
                "sot", "translate", "transcribe", "sot_prev", "sot_lm", "no_speech", "no_timestamps",
                "language_begin")):
            raise ModelCheckError("special token ids are not in the expected order")
        if len(self.strings("whisper.vocab", MAX_TOKEN_TEXT)) != n_vocab:
            raise ModelCheckError("whisper.vocab does not hold n_vocab tokens")
        self.strings("whisper.merges", MAX_MERGE_TEXT)
        languages = self.strings("transcribe.languages", MAX_TOKEN_TEXT)
        if not languages or special["language_begin"] + len(languages) > timestamp_begin:
            raise ModelCheckError("the language tokens do not fit between the special tokens and the timestamps")
        self.token_list("whisper.suppress_tokens", n_vocab)
        self.token_list("whisper.suppress_tokens_begin", n_vocab)
        self.q8_0_layout()
        self.encoder(h)
        self.decoder(h)

    def encoder(self, h):
        d = h["n_audio_state"]
        self.tensor("encoder.conv1.weight", [3, h["n_mels"], d], MATRIX_TYPES)
        self.vector("encoder.conv1.bias", d)
        self.tensor("encoder.conv2.weight", [3, d, d], MATRIX_TYPES)
        self.vector("encoder.conv2.bias", d)
        self.tensor("encoder.positional_embedding", [d, h["n_audio_ctx"]], (F32,))
        for n in range(h["n_audio_layer"]):
            block = f"encoder.blocks.{n}"
            self.norm(f"{block}.attn_ln", d)
            self.attention(f"{block}.attn", d, d)
            self.norm(f"{block}.mlp_ln", d)
            self.mlp(f"{block}.mlp", d)
        self.norm("encoder.ln_post", d)

    def decoder(self, h):
        d = h["n_text_state"]
        self.tensor("decoder.token_embedding.weight", [d, h["n_vocab"]], MATRIX_TYPES)
        self.tensor("decoder.positional_embedding", [d, h["n_text_ctx"]], (F32,))
        for n in range(h["n_text_layer"]):
            block = f"decoder.blocks.{n}"
            self.norm(f"{block}.attn_ln", d)
            self.attention(f"{block}.attn", d, d)
            self.norm(f"{block}.cross_attn_ln", d)
            self.attention(f"{block}.cross_attn", d, h["n_audio_state"])
            self.norm(f"{block}.mlp_ln", d)
            self.mlp(f"{block}.mlp", d)
        self.norm("decoder.ln", d)


def check_model(path):
    """Raises ModelCheckError with the engine's reason when it would refuse the file; gives its metadata."""
    with open(path, "rb") as f:
        data = memoryview(f.read())
    metadata, tensors = _read_container(data)
    if _describe(metadata) != "whisper":
        raise ModelCheckError(f"the architecture is {metadata['general.architecture'].value}, not whisper")
    _Layout(metadata, tensors).check()
    return metadata


def check_current(path):
    """As check_model, and the file is in the converter's current layout."""
    metadata = check_model(path)
    layout = metadata.get(Q8_0_LAYOUT_KEY)
    if layout is None or layout.value != Q8_0_LAYOUT_PANELS:
        raise ModelCheckError("the file holds its Q8_0 matrices row after row, as converters before the panel "
                              "layout wrote them")


def main(argv):
    args = argv[1:]
    current = args[:1] == ["--current"]
    if current:
        args = args[1:]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        (check_current if current else check_model)(args[0])
    except (ModelCheckError, OSError) as error:
        print(f"whisper_model_check: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
