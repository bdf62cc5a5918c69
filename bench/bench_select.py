"""Selections from Python on 1M TRI3, end to end: UMesh.select(...).ids() (the selection built, the
mesh checked when it has changed, evaluated, the ids handed to NumPy) against the same selection
as a NumPy boolean mask and np.flatnonzero over the same arrays (select_peer.py), in the same run,
both on one thread (VELKRAN_NUM_THREADS=1 unless the caller sets it). The mesh does not change
between calls, so a repeated call checks nothing. Goal: ours / NumPy <= 1.0 for the field
comparison (field_gt)."""

import os
import sys

os.environ.setdefault("VELKRAN_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # no idle BLAS threads spinning beside the timings

import numpy as np  # noqa: E402

import velkranpy  # noqa: E402
from peer_timing import best_seconds  # noqa: E402
from select_peer import mesh, numpy_scenarios  # noqa: E402
from velkranpy import Field, sel  # noqa: E402

SIDE = 707  # 2 * 707 * 707 triangles, about 1M


def velkran_scenarios(m):
    """Each scenario of select_peer.py as the selection a user writes, built at every call."""
    g = sel.group("g")
    return {
        "all": lambda: m.select(None),
        "group": lambda: m.select("g"),
        "not_group": lambda: m.select(~g),
        "centroid_sphere": lambda: m.select(sel.sphere([0.5, 0.5, 0.0], 0.3)),
        "node_box_any": lambda: m.select(sel.nbbox([0.2, 0.2, -1.0], [0.6, 0.7, 1.0], False)),
        "field_gt": lambda: m.select(Field("T") > 0.5),
        "field_rows_gt": lambda: m.select(Field("V") > [0.3, 0.2]),
        "mean_x_gt": lambda: m.select(velkranpy.X > 0.5),
        "group_and_field": lambda: m.select(g & (Field("T") > 0.5)),
    }


def main():
    xyz, conn, families, t, v = mesh(SIDE)
    m = velkranpy.UMesh(xyz)
    m.add_regular_block("TRI3", conn, {"T": t, "V": v})
    m.groups["g"] = {"TRI3": np.flatnonzero(np.isin(families, [2, 5])).astype(np.uint64)}
    peers = numpy_scenarios(xyz, conn, families, t, v)
    threads = os.environ["VELKRAN_NUM_THREADS"]
    for name, select in velkran_scenarios(m).items():
        peer = peers[name]
        if not np.array_equal(select().ids()["TRI3"], peer()):
            print(f"bench_select.py: {name} selects other elements than NumPy", file=sys.stderr)
            return 1
        ours = best_seconds(15, lambda: select().ids())
        numpy = best_seconds(15, peer)
        goal = " (goal: <= 1.0)" if name == "field_gt" else ""
        print(f"select {name:<16} {conn.shape[0] / 1e6:.1f}M TRI3 from Python, {threads} thread(s): "
              f"velkran {ours * 1e3:.2f} ms, NumPy {numpy * 1e3:.2f} ms, ours/NumPy {ours / numpy:.2f}{goal}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
