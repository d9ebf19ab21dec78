#!/usr/bin/python3
"""Writes the mutation runner's seed corpus: small valid inputs of each
reader under tests/fuzz/corpus/<reader>/. Deterministic: running it again
gives the same files (but for the encrypted 7z archive, whose salt and IV
are random). The pictures are made with Debian's python3-pil."""
import gzip
import hashlib
import io
import os
import shutil
import struct
import subprocess
import tarfile
import tempfile

from PIL import Image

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


def pipe_messages(*packets):
    """The pipe reader's input: each pipe message as a 16-bit length and
    its bytes."""
    return b"".join(struct.pack("<H", len(p)) + p for p in packets)


def ic_packet(kind, payload, fmt=2):
    if fmt == 2:
        return struct.pack("<BBH", 2, kind, len(payload)) + payload
    return struct.pack("<BBI", 3, kind, len(payload)) + payload


def ic_init(role, fmt=2):
    return ic_packet(0, struct.pack("<5i", 4242, 1, 0, role, 0), fmt)


def ic_xml(text):
    return b"\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + text.encode("utf-8")


def copy_record(command, arg1, arg2, text, kind=1):
    encoded = text.encode("utf-16-le")[:1800]
    return struct.pack("<4i", kind, command, arg1, arg2) + encoded.ljust(1802, b"\0")


def ws_frame(payload, opcode=1, fin=True, mask=None):
    """A frame as a server sends it (a mask only when asked)."""
    head = bytes([(0x80 if fin else 0) | opcode])
    bit = 0x80 if mask else 0
    if len(payload) < 126:
        head += bytes([bit | len(payload)])
    elif len(payload) < 65536:
        head += bytes([bit | 126]) + struct.pack(">H", len(payload))
    else:
        head += bytes([bit | 127]) + struct.pack(">Q", len(payload))
    if mask:
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        head += mask
    return head + payload


def picture(size, mode="RGBA"):
    """Colour ramps with a few translucent and transparent pixels."""
    width, height = size
    img = Image.new("RGBA", size)
    for y in range(height):
        for x in range(width):
            a = 0 if (x + y) % 7 == 0 else (128 if x % 3 == 0 else 255)
            img.putpixel((x, y), (x * 255 // width, y * 255 // height, (x * y) % 256, a))
    return img.convert(mode)


def encoded(img, fmt, **options):
    out = io.BytesIO()
    img.save(out, fmt, **options)
    return out.getvalue()


def seven_zip(files, *switches):
    """A 7z archive of files (name, bytes or None for a folder) made by
    Debian's 7zz, with fixed times so that the bytes do not change."""
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, "tree")
        for name, data in files:
            path = os.path.join(tree, name)
            if data is None:
                os.makedirs(path, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(data)
        for folder, dirs, names in os.walk(tree, topdown=False):
            for name in dirs + names:
                os.utime(os.path.join(folder, name), (1700000000, 1700000000))
        archive = os.path.join(work, "a.7z")
        subprocess.run(["7zz", "a", "-bd", "-bso0", "-mtc=off", "-mta=off", "-mtm=on",
                        "-mmt=1", archive] + list(switches) + ["."], cwd=tree, check=True)
        with open(archive, "rb") as f:
            return f.read()


def sha(data):
    return hashlib.sha256(data).hexdigest()


def main():
    shutil.rmtree(CORPUS, ignore_errors=True)
    write("ini", "plain.ini", b"[Main]\r\nName = value\r\nNum=42\r\n;c\r\n[Other]\r\nk=v\r\n")
    write("ini", "utf16.ini", utf16("[Main]\r\nk=\u0416\r\nHex=0x1F\r\n[T]\r\na = b\r\n"))
    write("ini", "utf8-bom.ini", b"\xef\xbb\xbf[Main]\r\nk=\xd0\x96\xe2\x82\xac\r\nBig=$ff\n")
    write("favorites", "favorites.ini", utf16(
        "[Favorites]\r\nName0=Game\r\nUrl0=https://vel.test/main.php\r\nShortCut0=32891\r\n"
        "Name1=\u0416\r\nUrl1=https://vel.test/info.php?x=1\r\nCount=2\r\n"))
    write("favorites", "legacy.ini",
          b"[Favorites]\r\nNewFavoriteForm_Left=10\r\n[FavoritesData]\r\nCount=2\r\n"
          b"ShortCut0=16449\r\nUrl0=http://a/\r\nName0=A\r\nName1=B\r\nUrl1=http://b/\r\n")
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
    command = ic_xml('<SelfServiceProtocolCommand Text="https://game.test/play?id=1&amp;x=2"/>')
    write("intercom", "command.bin", pipe_messages(ic_init(7), ic_packet(2, command)))
    parts = [command[i:i + 40] for i in range(0, len(command), 40)]
    write("intercom", "long-parts.bin", pipe_messages(
        ic_init(7, 3), *[ic_packet(1, p, 3) for p in parts[:-1]], ic_packet(2, parts[-1], 3),
        ic_packet(3, bytes(range(64)), 3), ic_packet(4, b"blob", 3),
        ic_packet(2, ic_xml("<SelfServiceAcknowledge/>"), 3)))
    write("intercom", "other-role.bin", pipe_messages(
        ic_init(1), ic_packet(2, command), ic_packet(2, ic_xml("<Unknown a='1'><b/></Unknown>")),
        ic_init(7), ic_packet(2, ic_xml("<SelfServiceProtocolCommand Text='\u0416'/>"))))
    write("copydata", "bring-to-front.bin", copy_record(6, 0, 0, "https://game.test/"))
    write("copydata", "full-text.bin", copy_record(7, -1, 2147483647, "\u0416" * 900))
    write("copydata", "empty-text.bin", copy_record(6, 1, 2, ""))
    md5 = hashlib.md5(b"a").hexdigest()
    write("cachelist", "list.lst", ("3\r\nimg/a b.gif\t1600000000.75\t5\t" + md5 + "\r\n"
                                    "css/b.css\t1600000001\t-1\r\n"
                                    "js/c.js\t1600000002\t12\t" + md5.upper() + "\r\n").encode())
    write("cachelist", "utf8.lst", ("2\n\u043f/\u0444.png\t1700000000\t9\n"
                                    "IMG/A B.GIF\t1\t1\nimg/a b.gif\t2\t2\n").encode("utf-8"))
    write("cachelist", "short.lst", b"1\nx\t0\n")
    write("quillmanifest", "manifest.txt", ("# update\r\nquillpatch 1\r\n\r\nbuild 1235\r\n"
                                            "base files/1235/\r\n"
                                            "file 5 " + sha(b"hello") + " VelClient.exe\r\n"
                                            "file 0 " + sha(b"") + " data/\u043f \u0444.dat\r\n")
                                           .encode("utf-8"))
    write("quillmanifest", "absolute-base.txt", ("quillpatch 1\nbase https://cdn.test/u/\nbuild 7\n"
                                                 "file 2147483647 " + "A" * 64 + " a/b/c.bin\n")
                                                .encode())
    write("quillmanifest", "no-base.txt", b"quillpatch 1\nbuild 0\n")
    write("http", "sized.txt", b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                               b"Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
                               b"Content-Length: 5\r\n\r\nhello")
    write("http", "chunked.txt", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 b"5\r\nhello\r\n1a;ext=1\r\n" + b"z" * 26 + b"\r\n0\r\n"
                                 b"X-Trailer: t\r\n\r\n")
    body = gzip_bytes(b"gzip body " * 30)
    write("http", "gzip.txt", b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: "
                              + str(len(body)).encode() + b"\r\n\r\n" + body)
    reply = b'{"id":1,"result":{"targetInfos":[{"targetId":"T1","type":"page","url":"about:blank"}]}}'
    event = (b'{"method":"Target.attachedToTarget","params":{"sessionId":"S1",'
             b'"targetInfo":{"targetId":"T1","type":"page"},"waitingForDebugger":false}}')
    session = (b'{"sessionId":"S1","method":"Page.frameNavigated","params":{"frame":'
               b'{"id":"F1","url":"http://game.test/\xd0\x96","mimeType":"text/html"}}}')
    write("devtools", "reply-events.bin", ws_frame(reply) + ws_frame(event) + ws_frame(session))
    big = b'{"method":"Page.screencastFrame","params":{"data":"' + b"QUJD" * 40 + b'","sessionId":1}}'
    write("devtools", "fragments-ping.bin", ws_frame(big[:50], fin=False) + ws_frame(b"p", 9)
          + ws_frame(big[50:], 0) + ws_frame(reply, mask=b"\x01\x02\x03\x04")
          + ws_frame(b"\x03\xe8", 8))
    write("devtools", "errors.bin", ws_frame(b'{"id":1,"error":{"code":-32601,"message":"no"}}')
          + ws_frame(b'{"id":"x"}') + ws_frame(b"[1,2]") + ws_frame(b"not json", 2)
          + ws_frame(b'{"id":7,"result":{}}'))
    write("picture", "rgba.png", encoded(picture((12, 9)), "PNG"))
    write("picture", "palette.png", encoded(picture((16, 4), "P"), "PNG", transparency=0))
    write("picture", "baseline.jpg", encoded(picture((16, 16), "RGB"), "JPEG", quality=80))
    write("picture", "progressive.jpg", encoded(picture((9, 17), "L"), "JPEG", progressive=True))
    frames = [picture((8, 8), "P"), picture((8, 8)).rotate(90).convert("P")]
    write("picture", "animated.gif", encoded(frames[0], "GIF", save_all=True,
                                             append_images=frames[1:], duration=[40, 70], loop=3,
                                             transparency=0, disposal=2))
    write("picture", "lossy.webp", encoded(picture((10, 10), "RGB"), "WEBP", quality=50))
    write("picture", "lossless.webp", encoded(picture((10, 10)), "WEBP", lossless=True))
    write("picture", "animated.webp", encoded(picture((6, 6)), "WEBP", save_all=True,
                                              append_images=[picture((6, 6)).rotate(180)],
                                              duration=[50, 80], loop=0, lossless=True))
    write("picture", "icon.ico", encoded(picture((16, 16)), "ICO", sizes=[(16, 16)]))
    write("picture", "bits.bmp", encoded(picture((5, 3), "RGB"), "BMP"))
    write("picture", "shapes.svg", b'<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32"'
                                   b' viewBox="0 0 32 32"><defs><linearGradient id="g" x1="0" x2="1">'
                                   b'<stop offset="0" stop-color="#f00"/><stop offset="1" '
                                   b'stop-color="rgba(0,0,255,0.5)"/></linearGradient></defs>'
                                   b'<rect x="1" y="1" width="30" height="30" rx="4" fill="url(#g)"/>'
                                   b'<path d="M4 28 L16 4 Q28 28 4 28 Z" stroke="#000" '
                                   b'stroke-width="1.5" fill="none"/><circle cx="16" cy="16" r="5" '
                                   b'opacity=".5"/></svg>')
    write("skin", "pictures.txt", "\n".join([
        "IMAGE:00000000,40,20;UPRRECT:10,4,FFFFFFFF,FF000000,1",
        "IMAGE:00000000,30,30;FULLRRECT:0,0,vgrad-FF0000FF-FFFF0000;TRIANGLEUP:0,0,FF00FF00",
        "CreateImage:FFF4F4F4,2,2", "RRECT:10,10,2,FF102030,FF000000,2",
        "IMAGE:0,4,4;LEFTRRECT:1,1,hgrad-FF000000-FFFFFFFF;RIGHTRRECT:1,1,FF000000,,1"]).encode())
    write("skin", "fills-fonts.txt", "\n".join([
        "vgrad-FF000000-80FFFFFF", "hgrad-00000000-FF102030", "FFF4F4F4", "PT Sans_15ib",
        "Face_1x2uwa_150", "\u0416\u0443\u0440_9b_80"]).encode("utf-8"))
    write("http", "interim-close.txt", b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 404 Not Found\r\n"
                                       b"Connection: close\r\nContent-Type: text/plain\r\n\r\n"
                                       b"gone until the end of the connection\n")
    write("fontsxml", "fonts.xml", b'<?xml version="1.0" encoding="UTF-8"?>\n<Fonts>\n'
                                   b'  <Custom Face="PT Sans" Source="PTSans-Reg.ttf" Bold="0" Italic="0"/>\n'
                                   b'  <Custom Face="PT Sans" Source="PTSans-Bold.ttf" Bold="1" Italic="0"/>\n'
                                   b'</Fonts>\n')
    write("fontsxml", "aliases.xml", '<Fonts><Alias Face="Alias" AltFace="PT Sans"/>'
                                     '<Alias Face="PT Sans" AltFace="\u0416"/><Alias Face="" AltFace="Alias"/>'
                                     '<Other/><Custom Face="X" Source="" Bold="x"/></Fonts>'.encode("utf-8"))
    write("fontsxml", "custom-aliases.xml", b'<Fonts><Custom Face="PT Sans" Source="PTSans-Bold.ttf" Bold="1"/>'
                                            b'<Alias Face="Alias" AltFace="PT Sans"/>'
                                            b'<Custom Face="PT Sans" Source="PTSans-Reg.ttf" Italic="1"/>'
                                            b'<Custom Face="PT Sans" Source="PTSans-Reg.ttf"/></Fonts>')
    text = b"seven zip text " * 40
    write("sevenzip", "lzma2.7z", seven_zip([("a/text.txt", text), ("a/empty", b""), ("b", None),
                                              ("\u0436.bin", bytes(range(256)))], "-m0=LZMA2:d=64k"))
    write("sevenzip", "copy.7z", seven_zip([("one.txt", b"stored as it is\n")], "-m0=Copy"))
    write("sevenzip", "bcj-ppmd.7z", seven_zip([("x.exe", b"MZ" + bytes(300)), ("y.txt", text)],
                                                "-m0=BCJ", "-m1=PPMd:mem=1m", "-ms=off"))
    write("sevenzip", "password.7z", seven_zip([("secret.txt", text)], "-pfuzz", "-mhe=on"))
    write("htmllabel", "license.txt", b"<html>By installing you accept the <a href=\"https://game.test/"
                                      b"terms\" title=\"Terms\">terms</a>.<br/><b>Bold <i>both</i></b> "
                                      b"&nbsp;&ndash; <u>under</u></html>")
    write("htmllabel", "copy-boxed.txt", "<copytoclipboard>key-1<br/>key-2</copytoclipboard> "
                                         "<boxed>\u0416\u0443\u0440</boxed><externalelem ind='0'/>"
                                         "<strong>a  long   line with words to wrap at the label's "
                                         "width</strong> &foo;".encode("utf-8"))
    write("htmllabel", "plain.txt", b"plain text without markup, wrapped in html, \r\n\ttabs")


if __name__ == "__main__":
    main()
