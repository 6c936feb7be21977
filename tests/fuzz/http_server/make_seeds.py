#!/usr/bin/env python3
"""Writes the seed corpus of the http_server harness: byte 0 is the size of
the pieces the client writes in (0: all at once), the rest is what it sends.
HTTP/2 requests are framed here by hand, with HPACK literals (no Huffman)."""
import pathlib
import struct

HERE = pathlib.Path(__file__).parent / "corpus"
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
END_STREAM, END_HEADERS, ACK = 0x1, 0x4, 0x1


def seed(name, data, piece=0):
    (HERE / name).write_bytes(bytes([piece]) + data)


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def literal(name, value):
    # Literal header field without indexing, new name (RFC 7541, 6.2.2).
    return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value


def request_block(method, path, extra=()):
    block = literal(b":method", method) + b"\x86" + literal(b":path", path) + literal(b":authority", b"localhost")
    for name, value in extra:
        block += literal(name, value)
    return block


def headers(stream, block, end_stream=True):
    return frame(0x1, END_HEADERS | (END_STREAM if end_stream else 0), stream, block)


def data(stream, payload, end_stream=True):
    return frame(0x0, END_STREAM if end_stream else 0, stream, payload)


SETTINGS = frame(0x4, 0, 0)
SETTINGS_ACK = frame(0x4, ACK, 0)

HERE.mkdir(exist_ok=True)

# HTTP/1.1
seed("h1_pipelined_gets",
     b"GET /health HTTP/1.1\r\nHost: a\r\n\r\nGET /stats?x=1 HTTP/1.1\r\nHost: a\r\nX-Marker: m\r\nConnection: close\r\n\r\n")
seed("h1_post_length",
     b"POST /v1/chat/completions HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n{\"model\":\"m\"}")
seed("h1_post_chunked",
     b"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\nX-Trailer: t\r\n\r\n",
     piece=7)
seed("h1_expect_continue", b"PUT /echo HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\nbody")
seed("h1_streamed_answers", b"GET /stream HTTP/1.1\r\nHost: a\r\n\r\nGET /broken HTTP/1.1\r\nHost: a\r\n\r\n")
seed("h1_body_too_large", b"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5000\r\n\r\n" + b"x" * 64)
seed("h1_header_too_large", b"GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + b"b" * 2100 + b"\r\n\r\n")
seed("h1_http10_close", b"OPTIONS * HTTP/1.0\r\nOrigin: http://localhost:3000\r\n\r\n")
seed("h1_malformed", b"GET /\x00 HTTP/1.1\r\nHost a\r\n\r\n")
seed("h1_partial_preface", b"PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n", piece=3)

# HTTP/2 with prior knowledge
seed("h2_get", PREFACE + SETTINGS + headers(1, request_block(b"GET", b"/health")) + SETTINGS_ACK)
seed("h2_post_with_data",
     PREFACE + SETTINGS + headers(1, request_block(b"POST", b"/echo?q=1", [(b"content-type", b"application/json")]),
                                  end_stream=False)
     + data(1, b'{"model":', end_stream=False) + data(1, b'"m"}'))
seed("h2_streams_and_control",
     PREFACE + SETTINGS
     + headers(1, request_block(b"GET", b"/stream"))
     + headers(3, request_block(b"GET", b"/broken"))
     + headers(5, request_block(b"POST", b"/echo"), end_stream=False)
     + frame(0x3, 0, 5, struct.pack(">I", 8))          # RST_STREAM CANCEL
     + frame(0x6, 0, 0, b"12345678")                   # PING
     + frame(0x8, 0, 0, struct.pack(">I", 65535))      # WINDOW_UPDATE
     + frame(0x7, 0, 0, struct.pack(">II", 5, 0)),     # GOAWAY
     piece=19)
block = request_block(b"GET", b"/echo", [(b"x-marker", b"continued")])
seed("h2_continuation",
     PREFACE + SETTINGS + frame(0x1, END_STREAM, 1, block[:10]) + frame(0x9, END_HEADERS, 1, block[10:]))
seed("h2_body_too_large",
     PREFACE + SETTINGS + headers(1, request_block(b"POST", b"/echo"), end_stream=False)
     + data(1, b"y" * 800, end_stream=False) + data(1, b"z" * 800))

# Bodies the handler takes as they arrive ("/upload..."): bigger than the
# pipe between session and handler, chunked and with a length, cut short, and
# an HTTP/2 upload whose stream is reset or pipelined after it.
seed("h1_upload_chunked",
     b"POST /upload HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"
     + b"".join(b"4000\r\n" + bytes([65 + i]) * 0x4000 + b"\r\n" for i in range(6)) + b"0\r\n\r\n"
     + b"GET /health HTTP/1.1\r\nHost: a\r\n\r\n", piece=251)
seed("h1_upload_length_cut_short",
     b"PUT /upload?x=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n" + b"q" * 70000, piece=233)
seed("h1_upload_bad_chunk",
     b"POST /upload HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n")
seed("h2_upload_in_pieces",
     PREFACE + SETTINGS + headers(1, request_block(b"POST", b"/upload", [(b"content-length", b"40000")]),
                                  end_stream=False)
     + b"".join(data(1, bytes([97 + i]) * 10000, end_stream=(i == 3)) for i in range(4))
     + headers(3, request_block(b"POST", b"/upload"), end_stream=False) + data(3, b"x" * 3000, end_stream=False)
     + frame(0x3, 0, 3, struct.pack(">I", 8)) + headers(5, request_block(b"GET", b"/health")), piece=211)

# Regressions: HTTP/2 stalls and resets that once held a stream, a handler or
# an upstream call open (see regressions/).
REGRESSIONS = pathlib.Path(__file__).parent / "regressions"


def regression(name, data, piece=0):
    (REGRESSIONS / name).write_bytes(bytes([piece]) + data)


def settings(*entries):
    return frame(0x4, 0, 0, b"".join(struct.pack(">HI", key, value) for key, value in entries))


ZERO_WINDOW = settings((0x4, 0))  # SETTINGS_INITIAL_WINDOW_SIZE = 0

regression("h2_stall_zero_window_streamed",
           PREFACE + ZERO_WINDOW + headers(1, request_block(b"GET", b"/stream")) + SETTINGS_ACK)
regression("h2_stall_zero_window_broken_upstream",
           PREFACE + ZERO_WINDOW + headers(1, request_block(b"GET", b"/broken")) + SETTINGS_ACK)
regression("h2_stall_headers_without_end_stream",
           PREFACE + SETTINGS + headers(1, request_block(b"POST", b"/echo"), end_stream=False))
regression("h2_reset_in_same_write",
           PREFACE + SETTINGS + b"".join(
               headers(i, request_block(b"POST", b"/echo"), end_stream=False) + data(i, b"{}")
               + frame(0x3, 0, i, struct.pack(">I", 8)) for i in range(1, 100, 2)))
regression("h2_reset_flood_mostly_reset",
           PREFACE + SETTINGS + b"".join(
               headers(i, request_block(b"GET", b"/stream")) + frame(0x3, 0, i, struct.pack(">I", 8))
               for i in range(1, 301, 2)), piece=97)
