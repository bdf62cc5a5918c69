"""Field transfer from Python, end to end: the operator built from two UMesh objects and applied to
a stored scalar field with `eval`, for inverse distance (k = 4, exponent 2) and conservative P0,
from 1M source triangles to 1M target quadrangles (the meshes of bench_transfer_idw.cpp). Each
is compared with the core doing the same work in C++ (bench_transfer_idw road), which gives the
cost of the Python layer, and inverse distance also with scipy's cKDTree and NumPy weights."""

import sys

import numpy as np

import velkranpy
from bench_transfer_idw import scipy_idw, unit_square
from peer_timing import bench_output, best_seconds

RUNS = 3
ROUNDS = 3


def meshes():
    """The source with the field f = sin(0.001 i) on cell i, and the target."""
    (sxy, sconn), (txy, tconn) = unit_square(708, True), unit_square(1000, False)
    src = velkranpy.UMesh(sxy)
    src.add_regular_block("TRI3", sconn, {"f": np.sin(0.001 * np.arange(len(sconn), dtype=np.float64))})
    tgt = velkranpy.UMesh(txy)
    tgt.add_regular_block("QUAD4", tconn)
    return src, tgt, (sxy, sconn, txy, tconn)


def scipy_road(sxy, sconn, txy, tconn, values):
    idx, w = scipy_idw(sxy, sconn, txy, tconn)
    return (w * values[idx]).sum(axis=1)


def main():
    src, tgt, arrays = meshes()
    values = np.sin(0.001 * np.arange(len(arrays[1]), dtype=np.float64))
    transfer = velkranpy.transfer

    # The core and the Python runs take turns, round after round, so that both meet the same load
    # on a shared machine; each keeps its best time.
    result = {}
    core_idw = core_p0 = py_idw = py_p0 = peer = float("inf")
    for _ in range(ROUNDS):
        out = bench_output("bench_transfer_idw", "road")
        if out is None:
            return 1
        idw, p0 = (float(x) for x in out.split())
        core_idw, core_p0 = min(core_idw, idw), min(core_p0, p0)
        py_idw = min(py_idw, best_seconds(RUNS, lambda: result.update(
            idw=transfer.InverseDistance(src, tgt, k=4).eval("f"))))
        py_p0 = min(py_p0, best_seconds(RUNS, lambda: result.update(
            p0=transfer.ConservativeP0(src, tgt).eval("f", extensive=True))))
        peer = min(peer, best_seconds(RUNS, lambda: scipy_road(*arrays, values)))

    # The numbers are right before they are timed: the conservative total is the source's integral
    # (every source triangle has area 1 / (2 * 708^2)), and inverse distance agrees with scipy
    # wherever the k nearest centroids are not tied.
    integral = values.sum() / (2 * 708 * 708)
    if not np.isclose(result["p0"]["QUAD4"].sum(), integral, rtol=1e-9, atol=0):
        print("bench_transfer_py.py: conservative P0 lost part of the integral", file=sys.stderr)
        return 1
    agree = np.isclose(result["idw"]["QUAD4"], scipy_road(*arrays, values), rtol=1e-12, atol=1e-15).mean()
    if agree < 0.5:
        print(f"bench_transfer_py.py: inverse distance agrees with scipy on {agree:.0%} of the cells", file=sys.stderr)
        return 1

    print(
        f"transfer from Python, inverse distance k=4, 1M TRI3 -> 1M QUAD4, build + eval: velkranpy {py_idw:.3f} s, "
        f"core {core_idw:.3f} s, Python layer {100 * (py_idw / core_idw - 1):+.1f} % (goal: <= +5 %); "
        f"scipy cKDTree (workers=-1) + NumPy {peer:.3f} s, ratio {py_idw / peer:.2f}"
    )
    print(
        f"transfer from Python, conservative P0, 1M TRI3 -> 1M QUAD4, build + eval: velkranpy {py_p0:.3f} s, "
        f"core {core_p0:.3f} s, Python layer {100 * (py_p0 / core_p0 - 1):+.1f} % (goal: <= +5 %)"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
