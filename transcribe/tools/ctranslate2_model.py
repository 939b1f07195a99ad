"""Reads a CTranslate2 model.bin: a little-endian container of named arrays.

Layout, as the files show it: u32 format version, a name string for the
model's kind, u32 revision, u32 variable count; per variable a name string,
u8 rank, that many u32 dimensions, u8 element type, u32 byte count and the
bytes; then u32 alias count and per alias two name strings (alias, target).
A name string is a u16 length (trailing NUL included) and its bytes.
"""
import struct

import numpy as np

ELEMENT_TYPES = {
    0: np.float32,
    1: np.int8,
    2: np.int16,
    3: np.int32,
    4: np.float16,
}


class ModelFormatError(Exception):
    pass


class _Cursor:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n, what):
        if n > len(self.data) - self.pos:
            raise ModelFormatError(f"model.bin ends inside {what} (offset {self.pos}, {len(self.data)} bytes)")
        view = self.data[self.pos:self.pos + n]
        self.pos += n
        return view

    def number(self, fmt, what):
        size = struct.calcsize("<" + fmt)
        return struct.unpack("<" + fmt, self.take(size, what))[0]

    def name(self, what):
        length = self.number("H", what)
        return bytes(self.take(length, what)).rstrip(b"\0").decode("utf-8")


def read_model(data):
    """Returns (kind, revision, {name: array}) with aliases resolved."""
    cursor = _Cursor(memoryview(data))
    version = cursor.number("I", "the header")
    if version != 6:
        raise ModelFormatError(f"model.bin format version {version}, expected 6")
    kind = cursor.name("the header")
    revision = cursor.number("I", "the header")
    variables = {}
    for _ in range(cursor.number("I", "the header")):
        name, array = _variable(cursor)
        variables[name] = array
    if cursor.pos < len(data):
        for _ in range(cursor.number("I", "the alias table")):
            alias = cursor.name("the alias table")
            variables[alias] = variables[cursor.name("the alias table")]
    if cursor.pos != len(data):
        raise ModelFormatError(f"{len(data) - cursor.pos} bytes after the last entry of model.bin")
    return kind, revision, variables


def _variable(cursor):
    name = cursor.name("a variable name")
    rank = cursor.number("B", name)
    shape = tuple(cursor.number("I", name) for _ in range(rank))
    code = cursor.number("B", name)
    if code not in ELEMENT_TYPES:
        raise ModelFormatError(f"{name} has unknown element type {code}")
    size = cursor.number("I", name)
    dtype = np.dtype(ELEMENT_TYPES[code]).newbyteorder("<")
    if size != int(np.prod(shape, dtype=np.int64)) * dtype.itemsize:
        raise ModelFormatError(f"{name}: {size} bytes do not hold {shape} of {dtype}")
    array = np.frombuffer(cursor.take(size, name), dtype=dtype).reshape(shape)
    return name, array
