#!/usr/bin/env python3
"""Writes the seed corpus of the sse_tap harness (its input layout is described
in sse_tap_fuzz.cpp): a few streams, each with its flags, padding and cuts."""
import pathlib

HERE = pathlib.Path(__file__).parent / "corpus"

USAGE = b'data: {"id":"c1","choices":[],"usage":{"prompt_tokens":12,"completion_tokens":34,"total_tokens":46}}\n\n'
DELTA = b'data: {"id":"c1","choices":[{"index":0,"delta":{"content":"Hi"}}]}\n\n'


def seed(name, stream, *, local=False, error=False, pad_units=0, pad_byte=b" ", pad_at=0, cuts=()):
    flags = (1 if local else 0) | (2 if error else 0) | (pad_units << 2)
    head = bytes([flags]) + pad_byte + pad_at.to_bytes(3, "big") + bytes([len(cuts)])
    head += b"".join(c.to_bytes(3, "big") for c in cuts)
    (HERE / name).write_bytes(head + stream)


HERE.mkdir(exist_ok=True)
seed("whole_stream", DELTA + USAGE + b"data: [DONE]\n\n")
cut_at = len(DELTA) + 30
seed("usage_cut_in_three", DELTA + USAGE + b"data:[DONE]\n\n", local=True, cuts=(5, cut_at, cut_at + 1))
seed("crlf_and_odd_lines",
     b": keep-alive\r\nevent: message\r\nid: 7\r\n"
     b'data:{"usage":{"prompt_tokens":0,"completion_tokens":0}}\r\n'
     b'data: {"usage":{"prompt_tokens":"5","completion_tokens":1}}\r\n'
     b'data: {"\\u0075sage":{"prompt_tokens":0,"completion_tokens":5}}\r\n'
     b'data: {"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":1.0}}\r\n'
     b'data: {"usage":{"prompt_tokens":1,"completion_tokens":2},"usage":{"prompt_tokens":3,"completion_tokens":4}}\r\n',
     cuts=(14, 15, 40, 41, 42))
seed("broken_after_usage", DELTA + USAGE[:60], error=True, cuts=(3,))
# A line longer than the carry limit, cut right after the padding: dropped,
# and the usage that follows on the same line counts as a line of its own.
pad = 40 * 2048
seed("long_line_dropped", b"x" + USAGE + DELTA, pad_units=40, pad_byte=b"y", pad_at=1, cuts=(pad + 1,))
# The same length of padding inside the JSON of one line, never cut: counted.
seed("long_line_whole", USAGE, pad_units=40, pad_byte=b" ", pad_at=len(b"data: {"))
