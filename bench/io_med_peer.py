"""The peer of bench_io_med: meshio writing a ready meshio.Mesh of the side x side QUAD4 grid with
two fields of bench/peer_grid.py as MED, and reading it back. A durable write also flushes the
file to the disk, as our writer does. Prints the best seconds of write, durable write and read."""

import os
import sys

import meshio
from peer_grid import grid
from peer_timing import best_seconds


def mesh(side):
    xy, conn, t, v = grid(side)
    return meshio.Mesh(xy, [("quad", conn)], cell_data={"T": [t], "V": [v]})


def main():
    side, path = int(sys.argv[1]), sys.argv[2]
    m = mesh(side)

    def durable_write():
        meshio.write(path, m, file_format="med")
        fd = os.open(path, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)

    w = best_seconds(3, lambda: meshio.write(path, m, file_format="med"))
    d = best_seconds(3, durable_write)
    r = best_seconds(5, lambda: meshio.read(path, file_format="med"))
    print(w, d, r)


if __name__ == "__main__":
    main()
