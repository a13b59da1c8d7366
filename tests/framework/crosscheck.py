"""Independent zlib and base64 for the framework filter tests.

crosscheck.py zdecompress IN OUT      inflate a zlib stream
crosscheck.py zcompress LEVEL IN OUT  deflate into a zlib stream
crosscheck.py b64encode IN OUT        base64 without line breaks
crosscheck.py b64mime IN OUT          base64 in MIME lines ("\\n" after 76)
crosscheck.py b64decode IN OUT        decode base64 (line breaks allowed)
"""
import base64
import sys
import zlib


def main(argv):
    mode = argv[1]
    if mode == "zcompress":
        level, source, target = int(argv[2]), argv[3], argv[4]
    else:
        source, target = argv[2], argv[3]
    with open(source, "rb") as f:
        data = f.read()
    if mode == "zdecompress":
        out = zlib.decompress(data)
    elif mode == "zcompress":
        out = zlib.compress(data, level)
    elif mode == "b64encode":
        out = base64.b64encode(data)
    elif mode == "b64mime":
        out = base64.encodebytes(data)
    elif mode == "b64decode":
        out = base64.b64decode(data.replace(b"\r", b"").replace(b"\n", b""), validate=True)
    else:
        raise SystemExit("unknown mode " + mode)
    with open(target, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv)
