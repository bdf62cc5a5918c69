"""The NumPy (and numexpr) peer of bench_field_kernels and bench_field_eval: the same computations
on arrays built from the same formulas. Prints the best seconds of each scenario, one number per
line.

  fields_peer.py kernels N M [T]  a*b + c and sqrt(a) on N values, 3 x 3 products on M elements
                                  (NumPy); then, when numexpr is installed, a*b + c and sqrt(a)
                                  with numexpr on T threads (default 1)
  fields_peer.py eval SIDE        (T - 300) * area + centroid x on the 2 SIDE^2 triangles of a grid
"""

import sys

import numpy as np

from peer_timing import best_seconds


def kernels(n, m, threads):
    i = np.arange(n, dtype=np.float64)
    a, b, c = i * 0.5 + 1.0, i * 0.25, 1.0 / (i + 1.0)
    k = np.arange(m * 9, dtype=np.float64)
    left = ((k % 97.0) * 0.01).reshape(m, 3, 3)
    right = ((k % 89.0) * 0.02 - 0.5).reshape(m, 3, 3)
    print(best_seconds(5, lambda: a * b + c))
    print(best_seconds(5, lambda: np.sqrt(a)))
    print(best_seconds(3, lambda: left @ right))
    try:
        import numexpr
    except ImportError:
        return
    numexpr.set_num_threads(threads)
    names = {"a": a, "b": b, "c": c}
    print(best_seconds(5, lambda: numexpr.evaluate("a * b + c", local_dict=names)))
    print(best_seconds(5, lambda: numexpr.evaluate("sqrt(a)", local_dict=names)))


def grid(side):
    """Nodes (i / side, j / side) row by row; two TRI3 (a, b, c), (a, c, d) per square."""
    ns = side + 1
    k = np.arange(ns * ns)
    xy = np.stack([(k % ns) / side, (k // ns) / side], axis=1)
    s = np.arange(side * side)
    a = (s // side) * ns + s % side
    b, c, d = a + 1, a + ns + 1, a + ns
    conn = np.stack([a, b, c, a, c, d], axis=1).reshape(-1, 3).astype(np.uint64)
    t = 300.0 + (np.arange(conn.shape[0]) % 1000) * 0.01
    return xy, conn, t


def evaluate(xy, conn, t):
    p = xy[conn]
    e1, e2 = p[:, 1] - p[:, 0], p[:, 2] - p[:, 0]
    area = 0.5 * np.abs(e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0])
    cx = p[:, :, 0].sum(axis=1) / 3.0
    return (t - 300.0) * area + cx


def main():
    if sys.argv[1] == "kernels":
        kernels(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    else:
        xy, conn, t = grid(int(sys.argv[2]))
        print(best_seconds(5, lambda: evaluate(xy, conn, t)))


if __name__ == "__main__":
    main()
