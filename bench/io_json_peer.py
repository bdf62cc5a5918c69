"""The peer of bench_io_json: orjson dumping and loading the mesh record of a side x side QUAD4
grid with two fields, built from NumPy arrays with the same formulas. Text is orjson.dumps
(NumPy arrays serialised natively, two-space indentation like our files: the very bytes of our
files); writing is that plus the file write, and a durable write also flushes the file to the
disk before closing it, as our writer does; reading is the file read, orjson.loads and the
conversion of every list back into a NumPy array. Prints the best seconds of text, write,
durable write and read."""

import os
import sys

import numpy as np
import orjson
from peer_grid import grid
from peer_timing import best_seconds


def record(side):
    xy, conn, t, v = grid(side)

    def arr(a):
        return {"v": 1, "dim": list(a.shape), "data": a.ravel()}

    block = {
        "cell_type": "QUAD4",
        "connectivity": {"Regular": arr(conn)},
        "fields": {"T": arr(t), "V": arr(v)},
        "families": arr(np.zeros(side * side, dtype=np.uint64)),
        "groups": {},
    }
    return {"coords": arr(xy), "element_blocks": {"QUAD4": block}}


def to_arrays(rec):
    def arr(o, dtype):
        return np.array(o["data"], dtype=dtype).reshape(o["dim"])

    coords = arr(rec["coords"], np.float64)
    blocks = {}
    for name, b in rec["element_blocks"].items():
        blocks[name] = (
            arr(b["connectivity"]["Regular"], np.uint64),
            {f: arr(a, np.float64) for f, a in b["fields"].items()},
            arr(b["families"], np.uint64),
        )
    return coords, blocks


def main():
    side, path = int(sys.argv[1]), sys.argv[2]
    rec = record(side)
    opts = orjson.OPT_SERIALIZE_NUMPY | orjson.OPT_INDENT_2

    def text():
        orjson.dumps(rec, option=opts)

    def write():
        with open(path, "wb") as f:
            f.write(orjson.dumps(rec, option=opts))

    def durable_write():
        with open(path, "wb") as f:
            f.write(orjson.dumps(rec, option=opts))
            f.flush()
            os.fsync(f.fileno())

    def read():
        with open(path, "rb") as f:
            to_arrays(orjson.loads(f.read()))

    t = best_seconds(3, text)
    w = best_seconds(3, write)
    d = best_seconds(3, durable_write)
    r = best_seconds(3, read)
    print(t, w, d, r)


if __name__ == "__main__":
    main()
