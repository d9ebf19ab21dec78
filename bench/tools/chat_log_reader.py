#!/usr/bin/env python3
"""A plain Python reader of the chat log file, the yardstick of ChatLogBench.

    chat_log_reader.py <log file> [runs]

Reads the block chain, checks each block's checksum, decrypts it and decodes
every record (time, channel, message, sender, recipients). Prints the median
time of the runs in ms and the record count.
"""
import statistics
import struct
import sys
import time


def checksum(body):
    n = len(body) // 4
    total = 0
    for i, word in enumerate(struct.unpack_from("<%dI" % n, body)):
        shift = i % 32
        total ^= ((word >> shift) | (word << (32 - shift))) & 0xFFFFFFFF
    return total


def rc4(key, data):
    state = list(range(256))
    j = 0
    for i in range(256):
        j = (j + state[i] + key[i % len(key)]) & 0xFF
        state[i], state[j] = state[j], state[i]
    out = bytearray(data)
    i = j = 0
    for n in range(len(out)):
        i = (i + 1) & 0xFF
        j = (j + state[i]) & 0xFF
        state[i], state[j] = state[j], state[i]
        out[n] ^= state[(state[i] + state[j]) & 0xFF]
    return bytes(out)


def read_string(body, pos):
    n = body[pos]
    pos += 1
    if n == 255:
        n = struct.unpack_from("<i", body, pos)[0]
        pos += 4
    text = body[pos:pos + 2 * n].decode("utf-16-le")
    return text, pos + 2 * n


def read_log(path):
    data = open(path, "rb").read()
    records = []
    pos = 0
    while pos + 4 <= len(data):
        length = struct.unpack_from("<i", data, pos)[0]
        pos += 4
        if length < 0 or length > len(data) - pos:
            break
        block = data[pos:pos + length]
        pos += length
        if length < 8:
            continue
        word = struct.unpack_from("<I", block, 0)[0]
        body = rc4(bytes([word & 0xFF]), block[8:])
        if checksum(body) != word:
            continue
        version, count = struct.unpack_from("<ii", body, 0)
        at = 8
        for _ in range(count):
            when = struct.unpack_from("<q", body, at)[0]
            at += 8
            channel, at = read_string(body, at)
            message, at = read_string(body, at)
            sender, at = read_string(body, at)
            to, at = read_string(body, at)
            records.append((when, channel, message, sender, to))
    return records


def main():
    path = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    times = []
    count = 0
    for _ in range(runs):
        start = time.perf_counter()
        count = len(read_log(path))
        times.append((time.perf_counter() - start) * 1000)
    print("python-load %.1f ms %d" % (statistics.median(times), count))


if __name__ == "__main__":
    main()
