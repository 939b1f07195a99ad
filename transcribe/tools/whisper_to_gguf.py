"""Converts a Whisper model in CTranslate2's format (model.bin, config.json,
vocabulary.json, tokenizer.json) into the engine's GGUF layout, with every
matrix in F16 or with the linear and embedding matrices in Q8_0 (in the
panels the engine's products read).

    whisper_to_gguf.py MODEL_DIR VARIANT {f16,q8_0} OUT.gguf

The layout is described in docs/engine.md. The file is written as OUT.gguf.part,
checked by the rules the engine loads it by, and only then renamed; on any
failure or interruption nothing is left behind.
"""
import json
import os
import signal
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ctranslate2_model import ModelFormatError, read_model  # noqa: E402
from gguf_writer import F16, F32, Q8_0_LAYOUT_KEY, Q8_0_LAYOUT_PANELS, Q8_0_PANELS, Int32List, write_gguf  # noqa: E402
from whisper_model_check import ModelCheckError, check_model  # noqa: E402

SPECIAL_TOKENS = {
    "eot": "<|endoftext|>",
    "sot": "<|startoftranscript|>",
    "translate": "<|translate|>",
    "transcribe": "<|transcribe|>",
    "sot_prev": "<|startofprev|>",
    "sot_lm": "<|startoflm|>",
    "no_timestamps": "<|notimestamps|>",
    "timestamp_begin": "<|0.00|>",
}
NO_SPEECH_TOKENS = ("<|nospeech|>", "<|nocaptions|>")
# The last part of the names of the arrays that hold weights.
WEIGHT_NAMES = ("weight", "bias", "gamma", "beta", "encodings")
FLOAT16_MAX = float(np.finfo(np.float16).max)


class ConversionError(Exception):
    pass


class Interrupted(Exception):
    pass


class Variables(dict):
    """model.bin's arrays by name; a missing one is a conversion error."""

    def __missing__(self, name):
        raise ConversionError(f"model.bin has no {name}")


def read_json(folder, name):
    try:
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            return json.load(f)
    except ValueError as error:
        raise ConversionError(f"{name} is not valid JSON: {error}") from None


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def load_source(folder):
    with open(os.path.join(folder, "model.bin"), "rb") as f:
        kind, _, variables = read_model(f.read())
    if kind != "WhisperSpec":
        raise ConversionError(f"model.bin holds a {kind}, not a Whisper model")
    quantised = sorted(name for name in variables if name.endswith("_scale"))
    if quantised:
        raise ConversionError(f"model.bin holds quantised weights ({quantised[0]}); this converter reads float16 "
                              "or float32 weights only")
    for name, array in variables.items():
        if name.rsplit("/", 1)[-1] in WEIGHT_NAMES and array.dtype not in (np.float16, np.float32):
            raise ConversionError(f"model.bin's {name} holds {array.dtype} values; this converter reads float16 or "
                                  "float32 weights only")
    refuse_unrepresentable(variables)
    config = read_json(folder, "config.json")
    if not isinstance(config, dict):
        raise ConversionError("config.json is not an object")
    vocabulary = read_json(folder, "vocabulary.json")
    if not isinstance(vocabulary, list) or not all(isinstance(token, str) for token in vocabulary):
        raise ConversionError("vocabulary.json is not a list of texts")
    tokenizer = read_json(folder, "tokenizer.json")
    merges = tokenizer.get("model", {}).get("merges") if isinstance(tokenizer, dict) else None
    if not isinstance(merges, list):
        raise ConversionError("tokenizer.json has no list model.merges")
    lines = []
    for merge in merges:
        if isinstance(merge, list) and all(isinstance(part, str) for part in merge):
            merge = " ".join(merge)
        if not isinstance(merge, str):
            raise ConversionError(f"tokenizer.json has a merge that is not text: {merge!r}")
        lines.append(merge)
    return Variables(variables), config, vocabulary, lines


def refuse_unrepresentable(variables):
    """A few damaged bytes in model.bin can make a weight NaN or infinite, and a
    float32 weight beyond float16's range becomes infinite when written as
    float16; either way every transcript of the model comes out empty, so such
    a model is refused before anything is written."""
    for name, array in variables.items():
        if array.dtype.kind != "f":
            continue
        if not np.isfinite(array).all():
            raise ConversionError(f"model.bin's {name} holds values that are not finite numbers")
        if array.ndim >= 2 and name.endswith("weight") and np.abs(array).max() > FLOAT16_MAX:
            raise ConversionError(f"model.bin's {name} holds values beyond the float16 range")


def scalar(variables, name):
    values = variables[name].reshape(-1)
    if values.size != 1:
        raise ConversionError(f"model.bin's {name} is not a single number")
    return int(values[0])


def check_flags(variables):
    """Refuses model variants whose computation differs from the plain architecture."""
    expected = {"decoder/alibi": 0, "decoder/pre_norm": 1, "decoder/scale_embeddings": 0,
                "decoder/start_from_zero_embedding": 0}
    for name, value in expected.items():
        if name in variables and scalar(variables, name) != value:
            raise ConversionError(f"{name} is {scalar(variables, name)}, this converter knows only {value}")


def layer_count(variables, side):
    count = 0
    while f"{side}/layer_{count}/ffn/linear_0/weight" in variables:
        count += 1
    return count


def split_rows(array, parts):
    rows = array.shape[0] // parts
    if rows * parts != array.shape[0]:
        raise ConversionError(f"cannot split {array.shape[0]} rows into {parts}")
    return [array[i * rows:(i + 1) * rows] for i in range(parts)]


def zero_key_bias(bias, where):
    """The architecture's key projections have no bias; the fused source stores zeros there."""
    if np.any(bias != 0):
        raise ConversionError(f"{where}: the key bias is not zero")


def with_rank(name, array, rank):
    if array.ndim != rank:
        raise ConversionError(f"{name} has {array.ndim} dimensions, expected {rank}")
    return array


class Tensors:
    """Collects the output tensors with the types of the chosen variant."""

    def __init__(self, quantised):
        self.quantised = quantised
        self.items = []

    def vector(self, name, array):
        self.items.append((name, np.asarray(with_rank(name, array, 1), dtype=np.float32), F32))

    def table(self, name, array):
        self.items.append((name, np.asarray(with_rank(name, array, 2), dtype=np.float32), F32))

    def matrix(self, name, array):
        array = with_rank(name, array, 2)
        if self.quantised and array.shape[1] % 32:
            raise ConversionError(f"{name}: rows of {array.shape[1]} values are not whole Q8_0 blocks of 32")
        self.items.append((name, np.asarray(array), Q8_0_PANELS if self.quantised else F16))

    def convolution(self, name, array):
        # (out channels, in channels, kernel): row r = out channel r, column in*3 + k.
        self.items.append((name, np.asarray(with_rank(name, array, 3)), F16))

    def linear(self, name, variables, source, with_bias=True):
        self.matrix(f"{name}.weight", variables[f"{source}/weight"])
        if with_bias:
            self.vector(f"{name}.bias", variables[f"{source}/bias"])

    def norm(self, name, variables, source):
        self.vector(f"{name}.weight", variables[f"{source}/gamma"])
        self.vector(f"{name}.bias", variables[f"{source}/beta"])

    def fused(self, names, variables, source, key_index):
        """Splits a fused projection into its parts; the key part has no bias."""
        weights = split_rows(variables[f"{source}/weight"], len(names))
        biases = split_rows(variables[f"{source}/bias"], len(names))
        for index, (name, weight, bias) in enumerate(zip(names, weights, biases)):
            self.matrix(f"{name}.weight", weight)
            if index == key_index:
                zero_key_bias(bias, source)
            else:
                self.vector(f"{name}.bias", bias)


def encoder_tensors(out, variables):
    for i in (1, 2):
        out.convolution(f"encoder.conv{i}.weight", variables[f"encoder/conv{i}/weight"])
        out.vector(f"encoder.conv{i}.bias", variables[f"encoder/conv{i}/bias"])
    out.table("encoder.positional_embedding", variables["encoder/position_encodings/encodings"])
    for n in range(layer_count(variables, "encoder")):
        block, source = f"encoder.blocks.{n}", f"encoder/layer_{n}"
        out.norm(f"{block}.attn_ln", variables, f"{source}/self_attention/layer_norm")
        out.fused([f"{block}.attn.query", f"{block}.attn.key", f"{block}.attn.value"], variables,
                  f"{source}/self_attention/linear_0", key_index=1)
        out.linear(f"{block}.attn.out", variables, f"{source}/self_attention/linear_1")
        mlp(out, block, variables, source)
    out.norm("encoder.ln_post", variables, "encoder/layer_norm")


def decoder_tensors(out, variables):
    out.matrix("decoder.token_embedding.weight", variables["decoder/embeddings/weight"])
    out.table("decoder.positional_embedding", variables["decoder/position_encodings/encodings"])
    for n in range(layer_count(variables, "decoder")):
        block, source = f"decoder.blocks.{n}", f"decoder/layer_{n}"
        out.norm(f"{block}.attn_ln", variables, f"{source}/self_attention/layer_norm")
        out.fused([f"{block}.attn.query", f"{block}.attn.key", f"{block}.attn.value"], variables,
                  f"{source}/self_attention/linear_0", key_index=1)
        out.linear(f"{block}.attn.out", variables, f"{source}/self_attention/linear_1")
        out.norm(f"{block}.cross_attn_ln", variables, f"{source}/attention/layer_norm")
        out.linear(f"{block}.cross_attn.query", variables, f"{source}/attention/linear_0")
        out.fused([f"{block}.cross_attn.key", f"{block}.cross_attn.value"], variables,
                  f"{source}/attention/linear_1", key_index=0)
        out.linear(f"{block}.cross_attn.out", variables, f"{source}/attention/linear_2")
        mlp(out, block, variables, source)
    out.norm("decoder.ln", variables, "decoder/layer_norm")


def mlp(out, block, variables, source):
    out.norm(f"{block}.mlp_ln", variables, f"{source}/ffn/layer_norm")
    out.linear(f"{block}.mlp.0", variables, f"{source}/ffn/linear_0")
    out.linear(f"{block}.mlp.2", variables, f"{source}/ffn/linear_1")


def token_ids(vocabulary):
    index = {text: i for i, text in enumerate(vocabulary)}
    ids = {}
    for key, text in SPECIAL_TOKENS.items():
        if text not in index:
            raise ConversionError(f"the vocabulary has no {text}")
        ids[key] = index[text]
    no_speech = [index[t] for t in NO_SPEECH_TOKENS if t in index]
    if not no_speech:
        raise ConversionError("the vocabulary has no no-speech token")
    ids["no_speech"] = no_speech[0]
    return ids


def languages(config, vocabulary):
    """Language codes in token order; the tokens must follow each other."""
    ids = config.get("lang_ids")
    if not isinstance(ids, list) or not ids or not all(is_int(i) and 0 <= i < len(vocabulary) for i in ids):
        raise ConversionError("config.json's lang_ids is not a list of vocabulary ids")
    if ids != list(range(ids[0], ids[0] + len(ids))):
        raise ConversionError("the language tokens are not consecutive")
    codes = []
    for i in ids:
        text = vocabulary[i]
        if not (text.startswith("<|") and text.endswith("|>")):
            raise ConversionError(f"token {i} ({text}) is not a language token")
        codes.append(text[2:-2])
    return ids[0], codes


def hyper_parameters(variables, vocabulary):
    conv1 = with_rank("encoder/conv1/weight", variables["encoder/conv1/weight"], 3)
    audio_ctx, audio_state = with_rank("encoder/position_encodings/encodings",
                                           variables["encoder/position_encodings/encodings"], 2).shape
    text_ctx, text_state = with_rank("decoder/position_encodings/encodings",
                                         variables["decoder/position_encodings/encodings"], 2).shape
    n_vocab = with_rank("decoder/embeddings/weight", variables["decoder/embeddings/weight"], 2).shape[0]
    if n_vocab != len(vocabulary):
        raise ConversionError(f"{n_vocab} token embeddings but {len(vocabulary)} vocabulary entries")
    return [
        ("whisper.n_mels", conv1.shape[1]),
        ("whisper.n_audio_ctx", audio_ctx),
        ("whisper.n_audio_state", audio_state),
        ("whisper.n_audio_head", scalar(variables, "encoder/num_heads")),
        ("whisper.n_audio_layer", layer_count(variables, "encoder")),
        ("whisper.n_text_ctx", text_ctx),
        ("whisper.n_text_state", text_state),
        ("whisper.n_text_head", scalar(variables, "decoder/num_heads")),
        ("whisper.n_text_layer", layer_count(variables, "decoder")),
        ("whisper.n_vocab", n_vocab),
    ]


def metadata(variant, variables, config, vocabulary, merges):
    language_begin, codes = languages(config, vocabulary)
    ids = token_ids(vocabulary)
    ids["language_begin"] = language_begin
    entries = [("general.architecture", "whisper"), ("transcribe.variant", variant),
               ("transcribe.languages", codes), ("transcribe.language_detect", True),
               (Q8_0_LAYOUT_KEY, Q8_0_LAYOUT_PANELS)]
    entries += hyper_parameters(variables, vocabulary)
    entries += [("whisper.vocab", list(vocabulary)), ("whisper.merges", merges)]
    entries += [(f"whisper.token.{key}", value) for key, value in ids.items()]
    entries += [("whisper.suppress_tokens", suppress_ids(config, "suppress_ids", len(vocabulary))),
                ("whisper.suppress_tokens_begin", suppress_ids(config, "suppress_ids_begin", len(vocabulary)))]
    return entries


def suppress_ids(config, key, n_vocab):
    """Token ids are written as int32: one outside the vocabulary would wrap or be refused by the engine."""
    ids = config.get(key)
    if not isinstance(ids, list) or not all(is_int(i) for i in ids):
        raise ConversionError(f"config.json's {key} is not a list of token ids")
    outside = [i for i in ids if not 0 <= i < n_vocab]
    if outside:
        raise ConversionError(f"config.json's {key} holds {outside[0]}, outside the vocabulary of {n_vocab} tokens")
    return Int32List(ids)


def convert(folder, variant, kind, path):
    variables, config, vocabulary, merges = load_source(folder)
    check_flags(variables)
    tensors = Tensors(quantised=(kind == "q8_0"))
    encoder_tensors(tensors, variables)
    decoder_tensors(tensors, variables)
    write_gguf(path, metadata(variant, variables, config, vocabulary, merges), tensors.items)


def interrupt(signum, _frame):
    raise Interrupted(f"interrupted by signal {signum}")


def main(argv):
    if len(argv) != 5 or argv[3] not in ("f16", "q8_0"):
        print(__doc__, file=sys.stderr)
        return 2
    folder, variant, kind, path = argv[1:]
    partial = path + ".part"
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupt)
    try:
        convert(folder, variant, kind, partial)
        try:
            check_model(partial)
        except ModelCheckError as error:
            raise ConversionError(f"the engine would refuse the written model: {error}") from None
        os.replace(partial, path)
        return 0
    except (ConversionError, ModelFormatError, Interrupted, OSError, MemoryError) as error:
        message = str(error) if not isinstance(error, MemoryError) else "not enough memory"
        print(f"whisper_to_gguf: {message}", file=sys.stderr)
        return 1
    except Exception as error:  # noqa: BLE001 - a malformed input must not end in a traceback
        print(f"whisper_to_gguf: the model files do not fit together ({type(error).__name__}: {error})",
              file=sys.stderr)
        return 1
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        if os.path.exists(partial):
            os.remove(partial)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
