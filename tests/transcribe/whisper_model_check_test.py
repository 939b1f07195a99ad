"""The converter's model check against the engine library itself: a tiny
Whisper model file, good and broken in each way the check knows, goes through
both, and both must accept it or refuse it with the same reason (the engine
gives its reason in the load status's text).

    whisper_model_check_test.py SOURCE_DIR LIBTRANSCRIBE
"""
import ctypes
import os
import sys
import tempfile
import unittest

import numpy as np

TOOLS = os.path.join(sys.argv.pop(1), "transcribe", "tools")
LIBRARY = sys.argv.pop(1)
sys.path.insert(0, TOOLS)
from gguf_writer import F16, F32, Q8_0, Q8_0_PANELS, Int32List, write_gguf  # noqa: E402
from whisper_model_check import ModelCheckError, check_current, check_model  # noqa: E402

D, HEADS, LAYERS, MELS, AUDIO_CTX, TEXT_CTX = 64, 4, 1, 8, 8, 8
TEXT_TOKENS = ["a", "b", "c", "Ġa", "ab"]
SPECIALS = ["<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|de|>", "<|translate|>", "<|transcribe|>",
            "<|startoflm|>", "<|startofprev|>", "<|nospeech|>", "<|notimestamps|>"]
VOCABULARY = TEXT_TOKENS + SPECIALS + [f"<|{t * 0.02:.2f}|>" for t in range(10)]


def token(text):
    return VOCABULARY.index(text)


def metadata(q8_0_layout="panels16"):
    layout = [("transcribe.q8_0_layout", q8_0_layout)] if q8_0_layout else []
    return layout + [
        ("general.architecture", "whisper"), ("transcribe.variant", "tiny"), ("transcribe.languages", ["en", "de"]),
        ("transcribe.language_detect", True), ("whisper.n_mels", MELS), ("whisper.n_audio_ctx", AUDIO_CTX),
        ("whisper.n_audio_state", D), ("whisper.n_audio_head", HEADS), ("whisper.n_audio_layer", LAYERS),
        ("whisper.n_text_ctx", TEXT_CTX), ("whisper.n_text_state", D), ("whisper.n_text_head", HEADS),
        ("whisper.n_text_layer", LAYERS), ("whisper.n_vocab", len(VOCABULARY)), ("whisper.vocab", list(VOCABULARY)),
        ("whisper.merges", ["Ġ a", "a b"]), ("whisper.token.eot", token("<|endoftext|>")),
        ("whisper.token.sot", token("<|startoftranscript|>")), ("whisper.token.language_begin", token("<|en|>")),
        ("whisper.token.translate", token("<|translate|>")), ("whisper.token.transcribe", token("<|transcribe|>")),
        ("whisper.token.sot_lm", token("<|startoflm|>")), ("whisper.token.sot_prev", token("<|startofprev|>")),
        ("whisper.token.no_speech", token("<|nospeech|>")), ("whisper.token.no_timestamps", token("<|notimestamps|>")),
        ("whisper.token.timestamp_begin", token("<|0.00|>")), ("whisper.suppress_tokens", Int32List([1, 2])),
        ("whisper.suppress_tokens_begin", Int32List([3, token("<|endoftext|>")])),
    ]


def tensors(matrix_type=Q8_0_PANELS):
    """(name, array in row-major order, type), in the order the engine reads them."""
    rng = np.random.default_rng(3)
    out = []

    def add(name, shape, kind=F32):
        out.append((name, rng.standard_normal(shape).astype(np.float32) * 0.1, kind))

    def norm(prefix):
        add(f"{prefix}.weight", (D,))
        add(f"{prefix}.bias", (D,))

    def linear(prefix, n_in, n_out, bias=True):
        add(f"{prefix}.weight", (n_out, n_in), matrix_type)
        if bias:
            add(f"{prefix}.bias", (n_out,))

    def attention(prefix):
        linear(f"{prefix}.query", D, D)
        linear(f"{prefix}.key", D, D, bias=False)
        linear(f"{prefix}.value", D, D)
        linear(f"{prefix}.out", D, D)

    def block(prefix, cross):
        norm(f"{prefix}.attn_ln")
        attention(f"{prefix}.attn")
        if cross:
            norm(f"{prefix}.cross_attn_ln")
            attention(f"{prefix}.cross_attn")
        norm(f"{prefix}.mlp_ln")
        linear(f"{prefix}.mlp.0", D, 4 * D)
        linear(f"{prefix}.mlp.2", 4 * D, D)

    add("encoder.conv1.weight", (D, MELS, 3), F16)
    add("encoder.conv1.bias", (D,))
    add("encoder.conv2.weight", (D, D, 3), F16)
    add("encoder.conv2.bias", (D,))
    add("encoder.positional_embedding", (AUDIO_CTX, D))
    for n in range(LAYERS):
        block(f"encoder.blocks.{n}", cross=False)
    norm("encoder.ln_post")
    add("decoder.token_embedding.weight", (len(VOCABULARY), D), matrix_type)
    add("decoder.positional_embedding", (TEXT_CTX, D))
    for n in range(LAYERS):
        block(f"decoder.blocks.{n}", cross=True)
    norm("decoder.ln")
    return out


def with_value(entries, key, value):
    return [(k, value if k == key else v) for k, v in entries]


def without(items, name):
    return [item for item in items if item[0] != name]


def changed_tensor(items, name, shape=None, kind=None):
    return [(n, np.zeros(shape, np.float32) if n == name and shape else a, kind if n == name and kind is not None else k)
            for n, a, k in items]


class Engine:
    """The engine library's model loading, through its C interface."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.transcribe_model_load_file.argtypes = [ctypes.c_char_p, ctypes.c_void_p,
                                                        ctypes.POINTER(ctypes.c_void_p)]
        self.lib.transcribe_status_string.restype = ctypes.c_char_p
        self.lib.transcribe_model_free.argtypes = [ctypes.c_void_p]

    def refusal(self, path):
        """None when the model loads, else the reason the status text gives."""
        params = ctypes.create_string_buffer(64)
        self.lib.transcribe_model_load_params_init(params)
        model = ctypes.c_void_p()
        status = self.lib.transcribe_model_load_file(path.encode(), params, ctypes.byref(model))
        if status == 0:
            self.lib.transcribe_model_free(model)
            return None
        text = self.lib.transcribe_status_string(status).decode()
        return text.split(": ", 1)[1] if ": " in text else text

    def transcript(self, path, samples):
        """Every decoded token's id and probability over the samples, in English."""
        lib = self.lib
        params = ctypes.create_string_buffer(64)
        lib.transcribe_model_load_params_init(params)
        model, session = ctypes.c_void_p(), ctypes.c_void_p()
        assert lib.transcribe_model_load_file(path.encode(), params, ctypes.byref(model)) == 0
        lib.transcribe_session_init.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
        session_params = ctypes.create_string_buffer(24)
        lib.transcribe_session_params_init(session_params)
        ctypes.c_int32.from_buffer(session_params, 8).value = 1  # n_threads
        assert lib.transcribe_session_init(model, session_params, ctypes.byref(session)) == 0
        run = ctypes.create_string_buffer(104)
        lib.transcribe_run_params_init(run)
        language = ctypes.c_char_p(b"en")
        ctypes.c_void_p.from_buffer(run, 32).value = ctypes.cast(language, ctypes.c_void_p).value
        audio = (ctypes.c_float * len(samples))(*samples)
        lib.transcribe_run.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p]
        assert lib.transcribe_run(session, audio, len(samples), run) == 0
        lib.transcribe_n_tokens.argtypes = [ctypes.c_void_p]
        lib.transcribe_get_token.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p]
        tokens = []
        for index in range(lib.transcribe_n_tokens(session)):
            token = ctypes.create_string_buffer(64)
            lib.transcribe_token_init(token)
            assert lib.transcribe_get_token(session, index, token) == 0
            tokens.append((ctypes.c_int32.from_buffer(token, 8).value, ctypes.c_float.from_buffer(token, 12).value))
        lib.transcribe_session_free.argtypes = [ctypes.c_void_p]
        lib.transcribe_session_free(session)
        lib.transcribe_model_free(model)
        return tokens


def check_refusal(path):
    try:
        check_model(path)
    except ModelCheckError as error:
        return str(error)
    return None


class ModelCheckInStep(unittest.TestCase):
    def test_check_and_engine_agree(self):
        engine = Engine(LIBRARY)
        good_meta, good_tensors = metadata(), tensors()
        q8_rows = [("extra.weight", np.zeros((64, 48), np.float32), Q8_0)]
        cases = [  # what, metadata, tensors, the reason both give (None: both load it)
            ("good, Q8_0", good_meta, good_tensors, None),
            ("good, F16", good_meta, tensors(F16), None),
            ("good, Q8_0 in rows as older files hold it", metadata(q8_0_layout=None), tensors(Q8_0), None),
            ("Q8_0 in rows, said so", metadata(q8_0_layout="rows"), tensors(Q8_0), None),
            ("unknown Q8_0 layout", metadata(q8_0_layout="panels8"), good_tensors,
             "metadata transcribe.q8_0_layout names a layout this engine does not know"),
            ("Q8_0 layout as a number", metadata(q8_0_layout=16), good_tensors,
             "metadata transcribe.q8_0_layout is not a string"),
            ("heads", with_value(good_meta, "whisper.n_audio_head", 3), good_tensors,
             "audio state is not a multiple of its head count"),
            ("suppressed id outside", with_value(good_meta, "whisper.suppress_tokens", Int32List([1, 5000])),
             good_tensors, "metadata whisper.suppress_tokens names a token outside the vocabulary"),
            ("special order", with_value(good_meta, "whisper.token.sot", 0), good_tensors,
             "special token ids are not in the expected order"),
            ("token beyond vocabulary", with_value(good_meta, "whisper.token.eot", 500), good_tensors,
             "metadata whisper.token.eot = 500 is out of range"),
            ("vocabulary size", with_value(good_meta, "whisper.n_vocab", 24), good_tensors,
             "whisper.vocab does not hold n_vocab tokens"),
            ("long token", with_value(good_meta, "whisper.vocab", ["x" * 513] + VOCABULARY[1:]), good_tensors,
             "metadata whisper.vocab holds a text longer than 512 bytes"),
            ("languages", with_value(good_meta, "transcribe.languages", ["en", "de"] + ["fr"] * 9), good_tensors,
             "the language tokens do not fit between the special tokens and the timestamps"),
            ("short text context", with_value(good_meta, "whisper.n_text_ctx", 6), good_tensors,
             "metadata whisper.n_text_ctx = 6 is out of range"),
            ("count as text", with_value(good_meta, "whisper.n_mels", "80"), good_tensors,
             "metadata whisper.n_mels is not a uint32"),
            ("missing key", without(good_meta, "whisper.n_text_layer"), good_tensors,
             "metadata whisper.n_text_layer is missing"),
            ("no architecture", without(good_meta, "general.architecture"), good_tensors,
             "metadata general.architecture is missing"),
            ("missing tensor", good_meta, without(good_tensors, "decoder.blocks.0.cross_attn.value.bias"),
             "tensor decoder.blocks.0.cross_attn.value.bias is missing"),
            ("wrong shape", good_meta, changed_tensor(good_tensors, "encoder.blocks.0.mlp.0.weight", shape=(D, 4 * D)),
             "tensor encoder.blocks.0.mlp.0.weight has the wrong shape"),
            ("norm in F16", good_meta, changed_tensor(good_tensors, "encoder.ln_post.weight", kind=F16),
             "tensor encoder.ln_post.weight has an unsupported type 1"),
            ("rows not whole Q8_0 blocks", good_meta, good_tensors + q8_rows,
             "tensor extra.weight has rows that are not whole blocks"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for what, meta, items, reason in cases:
                with self.subTest(what):
                    path = os.path.join(folder, "model.gguf")
                    write_gguf(path, meta, items)
                    self.assertEqual(engine.refusal(path), reason)
                    self.assertEqual(check_refusal(path), reason)


class PanelLayout(unittest.TestCase):
    def test_the_engine_reads_the_converters_panels_as_the_same_matrices_in_rows(self):
        """The token embedding's 25 rows make one panel and 9 rows after it."""
        engine = Engine(LIBRARY)
        rng = np.random.default_rng(5)
        samples = (rng.standard_normal(16000) * np.repeat([0.3, 0.003], 8000)).astype(np.float32).tolist()
        with tempfile.TemporaryDirectory() as folder:
            transcripts = []
            for meta, matrix_type in ((metadata(), Q8_0_PANELS), (metadata(q8_0_layout=None), Q8_0)):
                path = os.path.join(folder, f"model-{len(transcripts)}.gguf")
                write_gguf(path, meta, tensors(matrix_type))
                transcripts.append(engine.transcript(path, samples))
        self.assertTrue(transcripts[0])
        self.assertEqual(transcripts[0], transcripts[1])

    def test_only_files_in_panels_are_current(self):
        """scripts/get-model converts a file again unless it is current."""
        cases = [  # metadata, matrix type, current
            (metadata(), Q8_0_PANELS, True), (metadata(), F16, True), (metadata(q8_0_layout="rows"), Q8_0, False),
            (metadata(q8_0_layout=None), Q8_0, False), (metadata(q8_0_layout=None), F16, False),
        ]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "model.gguf")
            for meta, matrix_type, current in cases:
                with self.subTest(layout=dict(meta).get("transcribe.q8_0_layout"), matrix_type=matrix_type):
                    write_gguf(path, meta, tensors(matrix_type))
                    check_model(path)
                    if current:
                        check_current(path)
                    else:
                        self.assertRaises(ModelCheckError, check_current, path)


if __name__ == "__main__":
    unittest.main()
