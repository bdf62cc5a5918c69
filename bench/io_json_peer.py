"""The peer of bench_io_json: orjson dumping and loading the mesh record of a side x side QUAD4
grid with two fields, built from NumPy arrays with the same formulas. Text is orjson.dumps
(NumPy arrays serialised natively, two-space indentation like our files: the very bytes of our
files); writing is that plus the file write, and a durable write also flushes the file to the
disk before closing it, as our writer does; reading is the file read, orjson.loads and the
conversion of every list back into a NumPy array. Prints the best seconds of text, write,
durable write and read."""

import os
import sys
import time

import numpy as np
import orjson


def record(side):
    ns = side + 1
    k = np.arange(ns * ns)
    xy = np.empty((ns * ns, 2))
    xy[:, 0] = (k % ns) / 3.0
    xy[:, 1] = (k // ns) / 7.0
    c = np.arange(side * side)
    n0 = (c // side) * ns + c % side
    conn = np.stack([n0, n0 + 1, n0 + ns + 1, n0 + ns], axis=1).astype(np.uint64)
    t = c / 9.0
    v = np.stack([c * 0.001, 1.0 / (c + 1)], axis=1)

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


def best(runs, f):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return min(times)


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

    t = best(3, text)
    w = best(3, write)
    d = best(3, durable_write)
    r = best(3, read)
    print(t, w, d, r)


if __name__ == "__main__":
    main()
