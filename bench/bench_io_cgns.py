"""Reading a mesh of about 1M TET4 cells (a 55^3 grid of cubes, six tetrahedra each) as CGNS,
against meshio reading its own CGNS file of the same mesh, measured in the same run.

meshio writes and reads CGNS tetrahedra only, in its own layout (one element node, its arrays
deflate-compressed by default); each side reads the file it wrote itself, into its own mesh
structure.

Prints one line with the best of a few runs and the ratio meshio time / our time (above 1: we
are faster)."""
import os
import sys
import tempfile

import meshio
import numpy as np

import velkranpy
from bench_io_vtk import best, hex_grid

SIDE = int(sys.argv[1]) if len(sys.argv) > 1 else 55

# The six tetrahedra of a cube around its diagonal from corner 0 to corner 6 (hexahedron order).
CUBE_TETS = np.array([[0, 1, 2, 6], [0, 2, 3, 6], [0, 3, 7, 6], [0, 7, 4, 6], [0, 4, 5, 6], [0, 5, 1, 6]])


def tet_grid(n):
    points, hexes = hex_grid(n)
    return points, hexes[:, CUBE_TETS].reshape(-1, 4)


def main():
    points, tets = tet_grid(SIDE)
    umesh = velkranpy.UMesh(points)
    umesh.add_regular_block("TET4", tets.astype(np.uint64))
    peer = meshio.Mesh(points, [("tetra", tets)])
    with tempfile.TemporaryDirectory() as d:
        ours_path, peer_path = os.path.join(d, "ours.cgns"), os.path.join(d, "meshio.cgns")
        umesh.write(ours_path)
        meshio.write(peer_path, peer)
        ours = best(lambda: velkranpy.UMesh.read(ours_path))
        theirs = best(lambda: meshio.read(peer_path))
    print(f"read .cgns {len(tets) / 1e6:.2f}M TET4: velkran {ours:.3f} s | meshio {theirs:.3f} s (x{theirs / ours:.2f})")


if __name__ == "__main__":
    main()
