"""Connected components of 1M QUAD4 and 1M HEX8 structured grids on one thread: velkran's
compute_connected_components (timed by bench_topology in C++, median of five runs, component
meshes extracted) against, on the same mesh in the same run,
- scipy: the face adjacency built with NumPy (sorted face keys, equal neighbours in lexicographic
  order) and scipy.sparse.csgraph.connected_components;
- VTK: vtkConnectivityFilter over a vtkUnstructuredGrid, all regions, sequential backend.
Both peers are timed from the connectivity array to their labels or regions; velkran's figure also
includes extracting every component as a mesh.

Then the boundary of the 1M HEX8 grid on one thread: velkran's compute_submesh_with_n_neighbours
against VTK's surface filter (vtkDataSetSurfaceFilter, sequential backend), both from the
connectivity to the faces used once, as a mesh."""

import sys

import numpy as np
import vtk
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import connected_components
from vtk.util import numpy_support

from peer_timing import bench_output, median_seconds

QUAD_EDGES = [[0, 1], [1, 2], [2, 3], [3, 0]]
HEX_FACES = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [2, 3, 7, 6], [1, 2, 6, 5], [3, 0, 4, 7]]


def quad_grid(n):
    """The grid of bench_topology.cpp: nodes x fastest, cells in the same order."""
    p = n + 1
    j, i = np.meshgrid(np.arange(n, dtype=np.int64), np.arange(n, dtype=np.int64), indexing="ij")
    a = (i + p * j).ravel()
    conn = np.stack([a, a + 1, a + 1 + p, a + p], axis=1)
    y, x = np.meshgrid(np.arange(p, dtype=float), np.arange(p, dtype=float), indexing="ij")
    points = np.stack([x.ravel(), y.ravel(), np.zeros(p * p)], axis=1)
    return points, conn


def hex_grid(n):
    p = n + 1
    k, j, i = np.meshgrid(*(np.arange(n, dtype=np.int64),) * 3, indexing="ij")
    a = (i + p * (j + p * k)).ravel()
    b, c, d = a + 1, a + 1 + p, a + p
    conn = np.stack([a, b, c, d, a + p * p, b + p * p, c + p * p, d + p * p], axis=1)
    z, y, x = np.meshgrid(*(np.arange(p, dtype=float),) * 3, indexing="ij")
    points = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)
    return points, conn


def scipy_components(conn, faces):
    cells = conn.shape[0]
    keys = np.sort(conn[:, faces].reshape(-1, len(faces[0])), axis=1)
    owner = np.repeat(np.arange(cells), len(faces))
    order = np.lexsort(keys.T[::-1])
    keys, owner = keys[order], owner[order]
    same = np.all(keys[1:] == keys[:-1], axis=1)
    graph = coo_matrix((np.ones(int(same.sum()), dtype=np.int8), (owner[:-1][same], owner[1:][same])), shape=(cells, cells))
    return connected_components(graph.tocsr(), directed=False)[0]


def vtk_grid(points, conn, cell_type):
    grid = vtk.vtkUnstructuredGrid()
    vtk_points = vtk.vtkPoints()
    vtk_points.SetData(numpy_support.numpy_to_vtk(points, deep=True))
    grid.SetPoints(vtk_points)
    offsets = np.arange(0, conn.size + 1, conn.shape[1], dtype=np.int64)
    cells = vtk.vtkCellArray()
    cells.SetData(numpy_support.numpy_to_vtkIdTypeArray(offsets, deep=True),
                  numpy_support.numpy_to_vtkIdTypeArray(conn.ravel().copy(), deep=True))
    grid.SetCells(cell_type, cells)
    return grid


def vtk_components(grid):
    f = vtk.vtkConnectivityFilter()
    f.SetInputData(grid)
    f.SetExtractionModeToAllRegions()
    f.ColorRegionsOn()
    f.Update()
    return f.GetNumberOfExtractedRegions()


def vtk_surface(grid):
    f = vtk.vtkDataSetSurfaceFilter()
    f.SetInputData(grid)
    f.Update()
    return f.GetOutput().GetNumberOfCells()


def boundary_peer():
    points, conn = hex_grid(100)
    out = bench_output("bench_topology", "peer", "hex", "boundary")
    if out is None:
        return 1
    ours, ours_count = out.split()
    ours, ours_count = float(ours), int(ours_count)
    grid = vtk_grid(points, conn, vtk.VTK_HEXAHEDRON)
    if vtk_surface(grid) != ours_count:
        print(f"bench_topology.py: HEX8 boundary: velkran {ours_count} faces, VTK {vtk_surface(grid)}", file=sys.stderr)
        return 1
    vtk_s = median_seconds(5, lambda: vtk_surface(grid))
    print(f"topology boundary {conn.shape[0]} HEX8, 1 thread: velkran {ours:.3f} s, "
          f"VTK vtkDataSetSurfaceFilter {vtk_s:.3f} s (ratio {ours / vtk_s:.2f}) (goal: <= 1)")
    return 0


def main():
    vtk.vtkSMPTools.SetBackend("Sequential")
    cases = [("quad", "QUAD4", quad_grid(1000), QUAD_EDGES, vtk.VTK_QUAD),
             ("hex", "HEX8", hex_grid(100), HEX_FACES, vtk.VTK_HEXAHEDRON)]
    for kind, name, (points, conn), faces, cell_type in cases:
        out = bench_output("bench_topology", "peer", kind)
        if out is None:
            return 1
        ours, ours_count = out.split()
        ours, ours_count = float(ours), int(ours_count)
        grid = vtk_grid(points, conn, cell_type)
        counts = {scipy_components(conn, faces), vtk_components(grid)}
        if counts != {ours_count}:
            print(f"bench_topology.py: {name} components: velkran {ours_count}, peers {sorted(counts)}", file=sys.stderr)
            return 1
        scipy_s = median_seconds(5, lambda: scipy_components(conn, faces))
        vtk_s = median_seconds(5, lambda: vtk_components(grid))
        print(f"topology components {conn.shape[0]} {name}, 1 thread: velkran {ours:.3f} s, "
              f"scipy csgraph + NumPy adjacency {scipy_s:.3f} s (ratio {ours / scipy_s:.2f}), "
              f"VTK vtkConnectivityFilter {vtk_s:.3f} s (ratio {ours / vtk_s:.2f}) (goal: both < 1)")
    return boundary_peer()


if __name__ == "__main__":
    sys.exit(main())
