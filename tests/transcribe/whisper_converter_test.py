"""The Whisper converter on a tiny model of random weights in CTranslate2's
format: every tensor's name, dims, type and values in the GGUF it writes, the
split of the fused projections, the metadata, and the Q8_0 rounding error.

    whisper_converter_test.py SOURCE_DIR
"""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np

TOOLS = os.path.join(sys.argv.pop(1), "transcribe", "tools")
sys.path.insert(0, TOOLS)
from gguf_writer import dequantize_q8_0, quantize_q8_0  # noqa: E402

D, HEADS, LAYERS, MELS, AUDIO_CTX, TEXT_CTX = 64, 2, 2, 8, 12, 8
LANGUAGES = ["en", "zh", "de"]


def vocabulary():
    words = ["!", "a", "Ġb", "c"]
    specials = ["<|endoftext|>", "<|startoftranscript|>"] + [f"<|{c}|>" for c in LANGUAGES]
    specials += ["<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nospeech|>",
                 "<|notimestamps|>", "<|0.00|>", "<|0.02|>"]
    return words + specials


def write_ct2(folder, variables, aliases):
    def name(text):
        raw = text.encode() + b"\0"
        return struct.pack("<H", len(raw)) + raw

    codes = {np.dtype(np.float32): 0, np.dtype(np.int8): 1, np.dtype(np.int16): 2, np.dtype(np.float16): 4}
    out = [struct.pack("<I", 6), name("WhisperSpec"), struct.pack("<II", 3, len(variables))]
    for key, array in variables.items():
        out += [name(key), struct.pack("<B", array.ndim), struct.pack(f"<{array.ndim}I", *array.shape),
                struct.pack("<BI", codes[array.dtype], array.nbytes), array.tobytes()]
    out.append(struct.pack("<I", len(aliases)))
    for alias, target in aliases.items():
        out += [name(alias), name(target)]
    with open(os.path.join(folder, "model.bin"), "wb") as f:
        f.write(b"".join(out))


def source_model(folder, rng, key_bias=0.0, d=D):
    def w(*shape):
        return rng.standard_normal(shape).astype(np.float16) * np.float16(0.1)

    v = {"decoder/pre_norm": np.array(1, np.int8), "decoder/alibi": np.array(0, np.int8),
         "encoder/num_heads": np.array(HEADS, np.int16), "decoder/num_heads": np.array(HEADS, np.int16),
         "encoder/conv1/weight": w(d, MELS, 3), "encoder/conv1/bias": w(d),
         "encoder/conv2/weight": w(d, d, 3), "encoder/conv2/bias": w(d),
         "encoder/position_encodings/encodings": w(AUDIO_CTX, d),
         "encoder/layer_norm/gamma": w(d), "encoder/layer_norm/beta": w(d),
         "decoder/embeddings/weight": w(len(vocabulary()), d),
         "decoder/position_encodings/encodings": w(TEXT_CTX, d),
         "decoder/layer_norm/gamma": w(d), "decoder/layer_norm/beta": w(d)}

    def linear(prefix, rows):
        v[f"{prefix}/weight"], v[f"{prefix}/bias"] = w(rows, d), w(rows)

    def norm(prefix):
        v[f"{prefix}/gamma"], v[f"{prefix}/beta"] = w(d), w(d)

    def ffn(prefix):
        norm(f"{prefix}/ffn/layer_norm")
        linear(f"{prefix}/ffn/linear_0", 4 * d)
        v[f"{prefix}/ffn/linear_1/weight"], v[f"{prefix}/ffn/linear_1/bias"] = w(d, 4 * d), w(d)

    for side in ("encoder", "decoder"):
        for n in range(LAYERS):
            p = f"{side}/layer_{n}"
            norm(f"{p}/self_attention/layer_norm")
            linear(f"{p}/self_attention/linear_0", 3 * d)
            v[f"{p}/self_attention/linear_0/bias"][d:2 * d] = key_bias
            linear(f"{p}/self_attention/linear_1", d)
            ffn(p)
            if side == "decoder":
                norm(f"{p}/attention/layer_norm")
                linear(f"{p}/attention/linear_0", d)
                linear(f"{p}/attention/linear_1", 2 * d)
                v[f"{p}/attention/linear_1/bias"][:d] = 0
                linear(f"{p}/attention/linear_2", d)
    write_ct2(folder, v, {"decoder/projection/weight": "decoder/embeddings/weight"})
    vocab = vocabulary()
    first_language = vocab.index("<|en|>")
    config = {"lang_ids": list(range(first_language, first_language + len(LANGUAGES))),
              "suppress_ids": [1, 2], "suppress_ids_begin": [2, vocab.index("<|endoftext|>")]}
    files = {"config.json": config, "vocabulary.json": vocab,
             "tokenizer.json": {"model": {"merges": [["Ġ", "b"], ["a", "c"]]}}}
    for file, content in files.items():
        with open(os.path.join(folder, file), "w", encoding="utf-8") as f:
            json.dump(content, f)
    return v


def q8_0_values(data, at, shape, panels):
    """A Q8_0 matrix's values, read as docs/engine.md lays out its panels of 16 rows."""
    rows, cols = shape
    blocks = cols // 32
    raw = np.frombuffer(data, np.uint8, rows * blocks * 34, at)
    whole = rows // 16 * 16 if panels else 0
    out = np.empty((rows, cols), np.float32)
    for first in range(0, whole, 16):
        panel = raw[first * blocks * 34:(first + 16) * blocks * 34]
        scales = panel[blocks * 512:].view("<f2").astype(np.float32).reshape(blocks, 16)
        for block in range(blocks):
            for step in range(8):
                for row in range(16):
                    start = block * 512 + (step * 16 + row) * 4
                    column = block * 32 + step * 4
                    values = (panel[start:start + 4] ^ 0x80).view(np.int8).astype(np.float32)
                    out[first + row, column:column + 4] = values * scales[block, row]
    out[whole:] = dequantize_q8_0(raw[whole * blocks * 34:].reshape(-1, 34), (rows - whole, cols))
    return out


def read_gguf(path):
    """An independent reader of what the tests need from a GGUF file."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 0

    def take(fmt):
        nonlocal pos
        value = struct.unpack_from("<" + fmt, data, pos)
        pos += struct.calcsize("<" + fmt)
        return value[0]

    def text():
        nonlocal pos
        n = take("Q")
        pos += n
        return data[pos - n:pos].decode()

    def value(kind):
        if kind == 8:
            return text()
        if kind == 9:
            element, count = take("I"), take("Q")
            return [value(element) for _ in range(count)]
        return take({4: "I", 5: "i", 7: "?"}[kind])

    assert data[:4] == b"GGUF"
    pos = 4
    version, n_tensors, n_pairs = take("I"), take("Q"), take("Q")
    metadata = {}
    for _ in range(n_pairs):
        key = text()
        metadata[key] = value(take("I"))
    directory = []
    for _ in range(n_tensors):
        name = text()
        dims = [take("Q") for _ in range(take("I"))]
        directory.append((name, dims, take("I"), take("Q")))
    start = -(-pos // metadata["general.alignment"]) * metadata["general.alignment"]
    tensors = {}
    for name, dims, kind, offset in directory:
        count = int(np.prod(dims))
        shape = tuple(reversed(dims))
        at = start + offset
        if kind == 8:
            values = q8_0_values(data, at, shape, metadata.get("transcribe.q8_0_layout") == "panels16")
        else:
            values = np.frombuffer(data, "<f4" if kind == 0 else "<f2", count, at).astype(np.float32).reshape(shape)
        tensors[name] = (dims, kind, offset, values)
    return version, metadata, tensors


def convert(folder, kind, models=None):
    out = os.path.join(models or folder, f"model-{kind}.gguf")
    result = subprocess.run([sys.executable, os.path.join(TOOLS, "whisper_to_gguf.py"), folder, "tiny", kind, out],
                            capture_output=True, text=True)
    return result, out


# Runs the converter with a file whose first write is followed by SIGTERM to
# the converter itself: a conversion interrupted while it writes.
INTERRUPTED_WRITE = """
import os, signal, sys
sys.path.insert(0, sys.argv.pop(1))
import gguf_writer, whisper_to_gguf

class InterruptedFile:
    def __init__(self, path, mode):
        self.file = open(path, mode)
    def __enter__(self):
        return self
    def __exit__(self, *_):
        self.file.close()
    def write(self, data):
        self.file.write(data)
        self.file.flush()
        os.kill(os.getpid(), signal.SIGTERM)

gguf_writer.open = InterruptedFile
sys.exit(whisper_to_gguf.main(sys.argv))
"""


def rewrite_json(folder, name, change):
    path = os.path.join(folder, name)
    with open(path, encoding="utf-8") as f:
        content = json.load(f)
    content = change(content)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(content, f)


def int8_weights(folder, source, with_scale):
    """One projection stored as CTranslate2 stores quantised weights."""
    name = "encoder/layer_0/self_attention/linear_1/weight"
    weights = source[name].astype(np.float32)
    scale = 127 / np.abs(weights).max(axis=1)
    source[name] = np.rint(weights * scale[:, None]).astype(np.int8)
    if with_scale:
        source[name + "_scale"] = scale.astype(np.float32)
    write_ct2(folder, source, {})


WEIGHT = "encoder/layer_0/self_attention/linear_1/weight"
NORM = "decoder/layer_norm/gamma"


def poked(array, value):
    """The array with one value changed, as a few damaged bytes change it."""
    changed = array.copy()
    changed.reshape(-1)[changed.size // 2] = value
    return changed


class WhisperConverter(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.models = tempfile.mkdtemp()
        self.source = source_model(self.folder, np.random.default_rng(7))

    def tearDown(self):
        shutil.rmtree(self.folder)
        shutil.rmtree(self.models)

    def converted(self, kind):
        result, path = convert(self.folder, kind)
        self.assertEqual(result.returncode, 0, result.stderr)
        return read_gguf(path)

    def test_metadata(self):
        version, meta, _ = self.converted("q8_0")
        vocab = vocabulary()
        self.assertEqual(version, 3)
        expected = {
            "general.architecture": "whisper", "transcribe.variant": "tiny", "transcribe.languages": LANGUAGES,
            "transcribe.q8_0_layout": "panels16",
            "transcribe.language_detect": True, "whisper.n_mels": MELS, "whisper.n_audio_ctx": AUDIO_CTX,
            "whisper.n_audio_state": D, "whisper.n_audio_head": HEADS, "whisper.n_audio_layer": LAYERS,
            "whisper.n_text_ctx": TEXT_CTX, "whisper.n_text_state": D, "whisper.n_text_head": HEADS,
            "whisper.n_text_layer": LAYERS, "whisper.n_vocab": len(vocab), "whisper.vocab": vocab,
            "whisper.merges": ["Ġ b", "a c"], "whisper.token.eot": vocab.index("<|endoftext|>"),
            "whisper.token.sot": vocab.index("<|startoftranscript|>"),
            "whisper.token.translate": vocab.index("<|translate|>"),
            "whisper.token.transcribe": vocab.index("<|transcribe|>"),
            "whisper.token.sot_prev": vocab.index("<|startofprev|>"),
            "whisper.token.sot_lm": vocab.index("<|startoflm|>"),
            "whisper.token.no_speech": vocab.index("<|nospeech|>"),
            "whisper.token.no_timestamps": vocab.index("<|notimestamps|>"),
            "whisper.token.timestamp_begin": vocab.index("<|0.00|>"),
            "whisper.token.language_begin": vocab.index("<|en|>"),
            "whisper.suppress_tokens": [1, 2], "whisper.suppress_tokens_begin": [2, vocab.index("<|endoftext|>")],
        }
        for key, value in expected.items():
            self.assertEqual(meta[key], value, key)

    def test_tensors_split_and_typed(self):
        _, _, f16 = self.converted("f16")
        _, _, q8 = self.converted("q8_0")
        src = self.source
        qkv = src["encoder/layer_1/self_attention/linear_0/weight"].astype(np.float32)
        cross_kv = src["decoder/layer_0/attention/linear_1/weight"].astype(np.float32)
        cases = [  # name, GGUF dims, F16-file type, Q8_0-file type, source values
            ("encoder.conv1.weight", [3, MELS, D], 1, 1, src["encoder/conv1/weight"]),
            ("encoder.conv2.bias", [D], 0, 0, src["encoder/conv2/bias"]),
            ("encoder.positional_embedding", [D, AUDIO_CTX], 0, 0, src["encoder/position_encodings/encodings"]),
            ("encoder.blocks.1.attn.query.weight", [D, D], 1, 8, qkv[:D]),
            ("encoder.blocks.1.attn.key.weight", [D, D], 1, 8, qkv[D:2 * D]),
            ("encoder.blocks.1.attn.value.weight", [D, D], 1, 8, qkv[2 * D:]),
            ("encoder.blocks.1.attn.value.bias", [D], 0, 0,
             src["encoder/layer_1/self_attention/linear_0/bias"][2 * D:]),
            ("encoder.blocks.0.mlp.2.weight", [4 * D, D], 1, 8, src["encoder/layer_0/ffn/linear_1/weight"]),
            ("encoder.ln_post.weight", [D], 0, 0, src["encoder/layer_norm/gamma"]),
            ("decoder.token_embedding.weight", [D, len(vocabulary())], 1, 8, src["decoder/embeddings/weight"]),
            ("decoder.blocks.0.cross_attn.key.weight", [D, D], 1, 8, cross_kv[:D]),
            ("decoder.blocks.0.cross_attn.value.weight", [D, D], 1, 8, cross_kv[D:]),
            ("decoder.blocks.1.cross_attn_ln.bias", [D], 0, 0, src["decoder/layer_1/attention/layer_norm/beta"]),
            ("decoder.blocks.1.mlp.0.bias", [4 * D], 0, 0, src["decoder/layer_1/ffn/linear_0/bias"]),
            ("decoder.ln.bias", [D], 0, 0, src["decoder/layer_norm/beta"]),
        ]
        for name, dims, f16_type, q8_type, values in cases:
            self.assertEqual(f16[name][:2], (dims, f16_type), name)
            self.assertEqual(q8[name][:2], (dims, q8_type), name)
            np.testing.assert_array_equal(f16[name][3], np.asarray(values, np.float32), name)
            reference = np.asarray(values, np.float32)
            error = np.linalg.norm(q8[name][3] - reference) / np.linalg.norm(reference)
            self.assertLess(error, 0.01, name)
            if q8_type == 8:
                quantised = dequantize_q8_0(quantize_q8_0(reference), reference.shape)
                np.testing.assert_array_equal(q8[name][3], quantised, name)
        self.assertNotIn("encoder.blocks.0.attn.key.bias", f16)
        self.assertNotIn("decoder.blocks.0.cross_attn.key.bias", f16)
        per_encoder_block, per_decoder_block = 15, 24
        self.assertEqual(len(f16), 7 + LAYERS * per_encoder_block + 4 + LAYERS * per_decoder_block)
        for _, _, offset, _ in list(f16.values()) + list(q8.values()):
            self.assertEqual(offset % 64, 0)

    def test_refuses_a_key_bias_and_a_cut_file(self):
        source_model(self.folder, np.random.default_rng(7), key_bias=0.5)
        result, path = convert(self.folder, "f16")
        self.assertEqual(result.returncode, 1)
        self.assertIn("key bias is not zero", result.stderr)
        self.assertFalse(os.path.exists(path) or os.path.exists(path + ".part"))
        source_model(self.folder, np.random.default_rng(7))
        model = os.path.join(self.folder, "model.bin")
        os.truncate(model, os.path.getsize(model) // 2)
        result, path = convert(self.folder, "q8_0")
        self.assertEqual(result.returncode, 1)
        self.assertIn("model.bin ends inside", result.stderr)

    def test_refused_input_leaves_nothing_in_the_models_folder(self):
        vocab_size = len(vocabulary())
        cases = [  # what, damage to the source folder, conversion kind, the converter's message
            ("int8 weights with scales", lambda f, v: int8_weights(f, v, with_scale=True), "f16",
             "model.bin holds quantised weights (encoder/layer_0/self_attention/linear_1/weight_scale); this "
             "converter reads float16 or float32 weights only"),
            ("int8 weights", lambda f, v: int8_weights(f, v, with_scale=False), "q8_0",
             "model.bin's encoder/layer_0/self_attention/linear_1/weight holds int8 values; this converter reads "
             "float16 or float32 weights only"),
            ("suppressed id beyond 32 bits",
             lambda f, v: rewrite_json(f, "config.json", lambda c: {**c, "suppress_ids": [1, 2**32 + 1]}), "f16",
             f"config.json's suppress_ids holds 4294967297, outside the vocabulary of {vocab_size} tokens"),
            ("suppressed id outside",
             lambda f, v: rewrite_json(f, "config.json", lambda c: {**c, "suppress_ids_begin": [-1]}), "f16",
             f"config.json's suppress_ids_begin holds -1, outside the vocabulary of {vocab_size} tokens"),
            ("heads do not divide the state",
             lambda f, v: write_ct2(f, {**v, "encoder/num_heads": np.array(3, np.int16)}, {}), "f16",
             "the engine would refuse the written model: audio state is not a multiple of its head count"),
            ("rows not whole Q8_0 blocks", lambda f, v: source_model(f, np.random.default_rng(7), d=48), "q8_0",
             "encoder.blocks.0.attn.query.weight: rows of 48 values are not whole Q8_0 blocks of 32"),
            ("token too long",
             lambda f, v: rewrite_json(f, "vocabulary.json", lambda t: ["a" * 600] + t[1:]), "f16",
             "the engine would refuse the written model: metadata whisper.vocab holds a text longer than 512 bytes"),
            ("missing variable",
             lambda f, v: write_ct2(f, {k: a for k, a in v.items() if k != "decoder/layer_norm/gamma"}, {}), "f16",
             "model.bin has no decoder/layer_norm/gamma"),
            ("config not JSON", lambda f, v: open(os.path.join(f, "config.json"), "w").close(), "f16",
             "config.json is not valid JSON"),
            ("no merges", lambda f, v: rewrite_json(f, "tokenizer.json", lambda t: {"model": {}}), "f16",
             "tokenizer.json has no list model.merges"),
            ("NaN in a weight",
             lambda f, v: write_ct2(f, {**v, WEIGHT: poked(v[WEIGHT], np.nan)}, {}), "q8_0",
             f"model.bin's {WEIGHT} holds values that are not finite numbers"),
            ("infinity in a layer norm",
             lambda f, v: write_ct2(f, {**v, NORM: poked(v[NORM], -np.inf)}, {}), "f16",
             f"model.bin's {NORM} holds values that are not finite numbers"),
            ("float32 weight beyond float16",
             lambda f, v: write_ct2(f, {**v, WEIGHT: poked(v[WEIGHT].astype(np.float32), 1e6)}, {}), "f16",
             f"model.bin's {WEIGHT} holds values beyond the float16 range"),
            ("language ids not numbers",
             lambda f, v: rewrite_json(f, "config.json", lambda c: {**c, "lang_ids": "en"}), "f16",
             "config.json's lang_ids is not a list of vocabulary ids"),
        ]
        for what, damage, kind, message in cases:
            with self.subTest(what):
                source = source_model(self.folder, np.random.default_rng(7))
                damage(self.folder, source)
                result, _ = convert(self.folder, kind, self.models)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertTrue(result.stderr.startswith(f"whisper_to_gguf: {message}"), result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, "one line, no traceback")
                self.assertEqual(os.listdir(self.models), [])

    def test_interrupted_conversion_leaves_nothing(self):
        out = os.path.join(self.models, "model.gguf")
        result = subprocess.run([sys.executable, "-c", INTERRUPTED_WRITE, TOOLS, self.folder, "tiny", "q8_0",
                                 out], capture_output=True, text=True)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr, f"whisper_to_gguf: interrupted by signal {signal.SIGTERM.value}\n")
        self.assertEqual(os.listdir(self.models), [])


if __name__ == "__main__":
    unittest.main()
