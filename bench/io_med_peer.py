"""The peer of bench_io_med: meshio writing a ready meshio.Mesh of the side x side QUAD4 grid with
two fields of bench/peer_grid.py as MED, and reading it back. Prints the best write and read
seconds."""

import sys

import meshio
from peer_grid import best, grid


def mesh(side):
    xy, conn, t, v = grid(side)
    return meshio.Mesh(xy, [("quad", conn)], cell_data={"T": [t], "V": [v]})


def main():
    side, path = int(sys.argv[1]), sys.argv[2]
    m = mesh(side)
    w = best(3, lambda: meshio.write(path, m, file_format="med"))
    r = best(3, lambda: meshio.read(path, file_format="med"))
    print(w, r)


if __name__ == "__main__":
    main()
