"""Node merging of 1M nodes of which 30 % duplicate another one, in the same run: velkran's
UMesh.merge_nodes against VTK's point-merging filter (vtkStaticCleanPolyData, absolute tolerance,
sequential) and scipy's cKDTree.query_pairs followed by a union of the pairs (connected
components of the pair graph, smallest id per component). Two data sets: exact copies, and copies
moved by up to 0.3 eps. All three get the same points and must keep 700000 nodes; the best of
three runs is reported. velkran is also timed in processes of 1 and 8 threads
(VELKRAN_NUM_THREADS): the speed-up from the pool (goal: >= 3)."""

import os
import subprocess
import sys

import numpy as np
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import connected_components
from scipy.spatial import cKDTree
from vtkmodules.util.numpy_support import numpy_to_vtk, numpy_to_vtkIdTypeArray
from vtkmodules.vtkCommonCore import vtkPoints
from vtkmodules.vtkCommonDataModel import vtkCellArray, vtkPolyData
from vtkmodules.vtkFiltersCore import vtkStaticCleanPolyData

import velkranpy
from peer_timing import best_seconds

EPS = 1e-9


def points(moved, n=1_000_000, share=0.3, seed=3):
    """n points in the unit cube; a share of them copy another one, moved by up to 0.3 eps."""
    rng = np.random.default_rng(seed)
    distinct = int(n * (1 - share))
    base = rng.random((distinct, 3))
    near = base[rng.integers(0, distinct, n - distinct)]
    if moved:
        near = near + rng.uniform(-0.17 * EPS, 0.17 * EPS, (n - distinct, 3))
    xyz = np.concatenate([base, near])
    return xyz[rng.permutation(n)]


def velkran_merge(xyz):
    m = velkranpy.UMesh(xyz)
    m.add_regular_block("VERTEX", np.arange(len(xyz), dtype=np.uint64).reshape(-1, 1))
    merged = [None]
    seconds = best_seconds(3, lambda: merged.__setitem__(0, m.merge_nodes(EPS)))
    return seconds, np.unique(merged[0].blocks()["VERTEX"]).size


def vtk_merge(xyz):
    poly = vtkPolyData()
    pts = vtkPoints()
    pts.SetData(numpy_to_vtk(xyz, deep=True))
    poly.SetPoints(pts)
    verts = vtkCellArray()
    n = len(xyz)
    verts.SetData(numpy_to_vtkIdTypeArray(np.arange(n + 1, dtype=np.int64), deep=True),
                  numpy_to_vtkIdTypeArray(np.arange(n, dtype=np.int64), deep=True))
    poly.SetVerts(verts)
    clean = vtkStaticCleanPolyData()
    clean.SetInputData(poly)
    clean.ToleranceIsAbsoluteOn()
    clean.SetAbsoluteTolerance(EPS)
    clean.ConvertLinesToPointsOff()
    clean.ConvertPolysToLinesOff()
    clean.ConvertStripsToPolysOff()

    def run():
        clean.Modified()
        clean.Update()

    seconds = best_seconds(3, run)
    return seconds, clean.GetOutput().GetNumberOfPoints()


def scipy_merge(xyz):
    n = len(xyz)
    kept = [0]

    def run():
        pairs = cKDTree(xyz).query_pairs(EPS, output_type="ndarray")
        graph = coo_matrix((np.ones(len(pairs), dtype=np.int8), (pairs[:, 0], pairs[:, 1])), shape=(n, n))
        _, labels = connected_components(graph, directed=False)
        rep = np.full(labels.max() + 1, n, dtype=np.int64)
        np.minimum.at(rep, labels, np.arange(n))
        kept[0] = np.unique(rep[labels]).size

    seconds = best_seconds(3, run)
    return seconds, kept[0]


def seconds_on(threads, moved):
    """velkran's best time in a process of `threads` threads."""
    env = dict(os.environ, VELKRAN_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, __file__, "velkran", str(int(moved))], env=env, check=True,
                         capture_output=True, text=True).stdout
    return float(out)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "velkran":
        print(velkran_merge(points(bool(int(sys.argv[2]))))[0])
        return 0
    for moved in (False, True):
        xyz = points(moved)
        ours, ours_kept = velkran_merge(xyz)
        vtk_s, vtk_kept = vtk_merge(xyz)
        sp_s, sp_kept = scipy_merge(xyz)
        if not ours_kept == vtk_kept == sp_kept:
            print(f"merge_nodes: the peers disagree: {ours_kept}, {vtk_kept}, {sp_kept} nodes kept", file=sys.stderr)
            return 1
        kind = "near copies (within 0.3 eps)" if moved else "exact copies"
        print(
            f"merge_nodes, 1M nodes, 30 % {kind}, eps {EPS:g}: velkran {ours:.3f} s, "
            f"VTK vtkStaticCleanPolyData {vtk_s:.3f} s, scipy cKDTree query_pairs + union {sp_s:.3f} s; "
            f"ratios {ours / vtk_s:.2f} and {ours / sp_s:.2f} (goal: < 1 for both)"
        )
        one, eight = seconds_on(1, moved), seconds_on(8, moved)
        print(f"merge_nodes, 1M nodes, 30 % {kind}: velkran 1 thread {one:.3f} s, 8 threads {eight:.3f} s, "
              f"speed-up {one / eight:.2f} (goal: >= 3)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
