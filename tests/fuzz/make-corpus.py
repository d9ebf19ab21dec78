#!/usr/bin/env python3
"""Writes the mutation runner's seed corpus: small valid inputs of each
reader under tests/fuzz/corpus/<reader>/. Deterministic: running it again
gives the same files."""
import gzip
import hashlib
import io
import os
import shutil
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
FIXTURES = os.path.join(HERE, "..", "common", "fixtures")
SCRAMBLE_KEY = b"fuzz-container-key"  # the runner's key


def write(reader, name, data):
    folder = os.path.join(CORPUS, reader)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def tar_bytes(entries, fmt):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt) as tar:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            info.mtime = 1700000000
            if data is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    data = out.getvalue().rstrip(b"\0")
    used = -(-len(data) // 512) * 512
    return out.getvalue()[:used + 1024]  # the entries and the two end blocks


def gzip_bytes(data, name=None):
    out = io.BytesIO()
    with gzip.GzipFile(filename=name or "", mode="wb", fileobj=out, mtime=1700000000) as gz:
        gz.write(data)
    return out.getvalue()


def scrambled(payload):
    key = SCRAMBLE_KEY
    body = bytes(b ^ key[i % len(key)] for i, b in enumerate(payload))
    return b"ROX" + hashlib.md5(payload).digest() + body


def main():
    shutil.rmtree(CORPUS, ignore_errors=True)
    write("ini", "plain.ini", b"[Main]\r\nName = value\r\nNum=42\r\n;c\r\n[Other]\r\nk=v\r\n")
    write("ini", "utf16.ini", utf16("[Main]\r\nk=\u0416\r\nHex=0x1F\r\n[T]\r\na = b\r\n"))
    write("ini", "utf8-bom.ini", b"\xef\xbb\xbf[Main]\r\nk=\xd0\x96\xe2\x82\xac\r\nBig=$ff\n")
    write("xml", "nom-sample.xml", fixture("nom-sample.xml"))
    write("xml", "nom-cp1251.xml", fixture("nom-cp1251.xml"))
    write("xml", "utf16.xml", utf16("<a x='\u041f'><b>t&amp;</b><![CDATA[c]]><!--n--></a>"))
    write("json", "chat-sample.json", fixture("chat-sample.json"))
    write("json", "content-list.json", fixture("content-list.json"))
    write("json", "numbers.json", b'{"a":[1,-2,3.5e2,true,false,null],"s":"\\u00e9\\ud83d\\ude00"}')
    files = [("a.txt", b"hello\n"), ("dir", None), ("dir/b.bin", bytes(range(256)) * 3)]
    write("tar", "gnu.tar", tar_bytes(files, tarfile.GNU_FORMAT))
    write("tar", "ustar.tar", tar_bytes(files[:2], tarfile.USTAR_FORMAT))
    write("tar", "pax.tar", tar_bytes([("p/" + "n" * 120, b"pax")], tarfile.PAX_FORMAT))
    write("tar", "longname.tar", tar_bytes([("l/" + "m" * 110, b"gnu")], tarfile.GNU_FORMAT))
    write("gzip", "text.gz", gzip_bytes(b"hello hello hello gzip\n" * 20, "text.txt"))
    write("gzip", "empty.gz", gzip_bytes(b""))
    write("gzip", "binary.gz", gzip_bytes(bytes(range(256)) * 4))
    write("scrambled", "rules.bin", scrambled(b"<rules><rule ip='127.0.0.1'/></rules>"))
    write("scrambled", "long.bin", scrambled(bytes(range(256)) * 2))
    write("scrambled", "plain.txt", b"not a container, a plain file\n")


if __name__ == "__main__":
    main()
