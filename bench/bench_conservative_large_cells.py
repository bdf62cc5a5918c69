"""The two-dimensional conservative transfer where one cell is large among many small ones: a
convex n-gon, a region outline of thousands of nodes as one PGON (a fractal coastline, a thick
spiral), one QUAD4 over a fine grid, a comb, a fan of slivers, a region cut into 1e5 triangles over
a fine grid, and two gmsh meshes of one domain. Each line is the best wall-clock time of a few
builds of the operator (and its application to a field of ones, taken as extensive); a region
outline is also timed through the overlay with the same grid, the cost of cutting the same two
meshes into their pieces.

    bench_conservative_large_cells.py [CASE ...]          # all cases, or those named, this build
    bench_conservative_large_cells.py --list
    bench_conservative_large_cells.py --compare PY [PY ...] [CASE ...]
        # the cases under each python in turn (this one first), alternating, best of the rounds

Run with VELKRAN_NUM_THREADS=1 for growth and side-by-side figures.
"""
import math
import os
import subprocess
import sys
import time

import numpy as np

import velkranpy as vk

U64 = np.uint64
RUNS = 3


def quads(xy, rows, kind="QUAD4"):
    m = vk.UMesh(np.ascontiguousarray(xy, dtype=float))
    m.add_regular_block(kind, np.asarray(rows, U64))
    return m


def pgon(xy):
    m = vk.UMesh(np.ascontiguousarray(xy, dtype=float))
    m.add_poly_block("PGON", np.arange(len(xy), dtype=U64), np.array([len(xy)], U64))
    return m


def grid(k, lo=0.0, hi=1.0):
    xs = np.linspace(lo, hi, k + 1)
    X, Y = np.meshgrid(xs, xs, indexing="ij")
    i, j = (a.ravel() for a in np.meshgrid(np.arange(k), np.arange(k), indexing="ij"))
    rows = np.column_stack([i * (k + 1) + j, (i + 1) * (k + 1) + j, (i + 1) * (k + 1) + j + 1, i * (k + 1) + j + 1])
    return quads(np.column_stack([X.ravel(), Y.ravel()]), rows)


def ngon(n, c=0.5, r=0.45):
    t = np.linspace(0.0, 2 * np.pi, n, endpoint=False)
    return np.column_stack([c + r * np.cos(t), c + r * np.sin(t)])


def coastline(n, seed=1):
    """A fractal outline of n nodes round (0, 0), about 0.9 across: the radius of each new node
    displaced from the mean of its neighbours' by a seeded random amount that halves with each
    level (random midpoint displacement). Star-shaped about its centre, so it never crosses
    itself, however rough."""
    rng = np.random.default_rng(seed)
    r = np.full(4, 0.6)
    amp = 0.25
    while len(r) < n:
        mid = 0.5 * (r + np.roll(r, -1)) + amp * rng.uniform(-1.0, 1.0, len(r))
        r = np.column_stack([r, np.clip(mid, 0.15, 0.95)]).ravel()
        amp *= 0.62
    r = r[np.linspace(0, len(r), n, endpoint=False).astype(int)]
    t = np.linspace(0.0, 2 * np.pi, n, endpoint=False)
    return np.column_stack([r * np.cos(t), r * np.sin(t)])


def spiral(n, turns=6.0):
    """A thick spiral strip (outer arm out, inner arm back) of n nodes, counter-clockwise."""
    h = n // 2
    T = 2 * np.pi * turns
    b = 1.0 / (T + 2 * np.pi)
    th = np.linspace(0.0, T, h)
    ro = b * (th + 2 * np.pi)
    ri = ro - 0.55 * 2 * np.pi * b
    xy = np.vstack([np.column_stack([ro * np.cos(th), ro * np.sin(th)]),
                    np.column_stack([ri * np.cos(th), ri * np.sin(th)])[::-1]])
    if np.sum(xy[:-1, 0] * xy[1:, 1] - xy[1:, 0] * xy[:-1, 1]) + xy[-1, 0] * xy[0, 1] - xy[0, 0] * xy[-1, 1] < 0:
        xy = xy[::-1].copy()
    return xy


def comb(teeth):
    pts = [[0.0, 0.0], [1.0, 0.0]]
    w = 1.0 / teeth
    for t in reversed(range(teeth)):
        x0 = t * w
        pts += [[x0 + w, 1.0], [x0 + 0.5 * w, 1.0], [x0 + 0.5 * w, 0.2], [x0, 0.2]] if t else [[x0 + w, 1.0], [x0, 1.0]]
    return np.array(pts)


def fan(n, c=0.5, r=0.45):
    """n slivers from the centre of a circle to its rim."""
    xy = np.vstack([[c, c], ngon(n, c, r)])
    k = np.arange(n)
    return quads(xy, np.column_stack([np.zeros(n), 1 + k, 1 + (k + 1) % n]), "TRI3")


def gmsh_triangles(outline, size):
    """The TRI3 gmsh makes of the region inside `outline` (points, counter-clockwise)."""
    import gmsh
    gmsh.initialize()
    try:
        gmsh.option.setNumber("General.Terminal", 0)
        gmsh.option.setNumber("General.NumThreads", 1)
        pts = [gmsh.model.geo.addPoint(x, y, 0, size) for x, y in outline]
        lines = [gmsh.model.geo.addLine(pts[k], pts[(k + 1) % len(pts)]) for k in range(len(pts))]
        gmsh.model.geo.addPlaneSurface([gmsh.model.geo.addCurveLoop(lines)])
        gmsh.model.geo.synchronize()
        gmsh.model.mesh.generate(2)
        tags, xyz, _ = gmsh.model.mesh.getNodes()
        number = np.zeros(int(tags.max()) + 1, dtype=np.int64)
        number[tags.astype(np.int64)] = np.arange(len(tags))
        types, _, nodes = gmsh.model.mesh.getElements(2)
        tris = next(n for t, n in zip(types, nodes) if t == 2)
        return quads(xyz.reshape(-1, 3)[:, :2], number[tris.astype(np.int64)].reshape(-1, 3), "TRI3")
    finally:
        gmsh.finalize()


def lake(size):
    """A lake of 40 outline points, 50 m +- 17 m from its centre, at projected coordinates."""
    rng = np.random.default_rng(3)
    radii = 50 + rng.uniform(-17, 17, 40)
    a = np.linspace(0, 2 * np.pi, 40, endpoint=False)
    return gmsh_triangles(np.column_stack([512_345.0 + radii * np.cos(a), 5_123_456.0 + radii * np.sin(a)]), size)


def with_ones(m):
    m.set_field("one", {t: np.ones(len(v)) for t, v in m.measure().items()})
    return m


def p0(src, tgt):
    with_ones(src)
    return lambda: vk.transfer.ConservativeP0(src, tgt).eval("one", extensive=True)


def overlay(a, b):
    return lambda: a.overlay(b, vk.OverlayOperation.INTERSECTION)


def both(big, small):
    """(big as source, big as target)."""
    return {"source": p0(big, small), "target": p0(small, big)}


def outline_cases(name, xy, k, lo, hi):
    big, g = pgon(xy), grid(k, lo, hi)
    return {**both(big, g), "overlay": overlay(big, g)}


def coastline_region(n_outline, size):
    return gmsh_triangles(coastline(n_outline, seed=2) * 0.5 + 0.5, size)


# name: builder() -> {label: callable}
CASES = {
    "ngon-1000": lambda: both(pgon(ngon(1000)), grid(100)),
    "ngon-10000": lambda: both(pgon(ngon(10000)), grid(100)),
    "pgon-256-tiny": lambda: both(pgon(ngon(256)), grid(316)),
    "quad-over-600": lambda: {"source": p0(grid(1, 0.1, 0.9), grid(600))},
    "fan-2000": lambda: both(fan(2000), grid(100)),
    "gmsh-lake": lambda: (lambda c, f: {"coarse-to-fine": p0(c, f), "fine-to-coarse": p0(f, c)})(lake(1.5), lake(0.4)),
    "coast-region-1e5": lambda: (lambda r, g: {"source": p0(r, g), "target": p0(g, r)})(coastline_region(2000, 0.0045), grid(1000)),
    "coast-1000-grid10": lambda: outline_cases("coast", coastline(1000), 10, -1.0, 1.0),
    "coast-3000-grid10": lambda: outline_cases("coast", coastline(3000), 10, -1.0, 1.0),
    "coast-10000-grid10": lambda: outline_cases("coast", coastline(10000), 10, -1.0, 1.0),
    "coast-10000-grid100": lambda: outline_cases("coast", coastline(10000), 100, -1.0, 1.0),
    "spiral-10000-grid10": lambda: outline_cases("spiral", spiral(10000), 10, -1.0, 1.0),
    "spiral-10000-grid100": lambda: outline_cases("spiral", spiral(10000), 100, -1.0, 1.0),
    "coast-100000-grid100": lambda: outline_cases("coast", coastline(100000), 100, -1.0, 1.0),
    "spiral-100000-grid100": lambda: outline_cases("spiral", spiral(100000), 100, -1.0, 1.0),
    "comb-100": lambda: both(pgon(comb(100)), grid(100, -0.01, 1.01)),
    "comb-316": lambda: both(pgon(comb(316)), grid(316, -0.01, 1.01)),
}


def best(fn, runs=RUNS):
    t = math.inf
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        t = min(t, time.perf_counter() - t0)
    return t


def run(names):
    for name in names:
        for label, fn in CASES[name]().items():
            try:
                print(f"{name:22} {label:15} {best(fn):8.3f} s", flush=True)
            except Exception as e:  # a refusal: show it and go on
                print(f"{name:22} {label:15} {type(e).__name__}: {str(e)[:100]}", flush=True)


def compare(pythons, names, rounds=RUNS):
    """Each case under each python, alternating, one run per round; the best per python."""
    times = {}
    for _ in range(rounds):
        for name in names:
            for py in pythons:
                out = subprocess.run([py, __file__, "--runs", "1", name], capture_output=True, text=True).stdout
                for line in out.splitlines():
                    case, label, rest = line.split(None, 2)
                    t = float(rest.split()[0]) if rest.endswith(" s") else math.inf
                    key = (case, label)
                    times.setdefault(key, {})
                    times[key][py] = min(times[key].get(py, math.inf), t)
    print(f"{'case':22} {'role':15} " + " ".join(f"{os.path.basename(p)[:12]:>12}" for p in pythons))
    for (case, label), by_py in times.items():
        print(f"{case:22} {label:15} " + " ".join(f"{by_py.get(p, math.inf):12.3f}" for p in pythons))


def main(argv):
    global RUNS
    if "--list" in argv:
        print("\n".join(CASES))
        return 0
    if "--runs" in argv:
        i = argv.index("--runs")
        RUNS = int(argv[i + 1])
        del argv[i:i + 2]
    if "--compare" in argv:
        i = argv.index("--compare")
        rest = argv[i + 1:]
        pythons = [sys.executable] + [a for a in rest if a not in CASES]
        names = [a for a in rest if a in CASES] or list(CASES)
        compare(pythons, names)
        return 0
    names = argv or list(CASES)
    unknown = [n for n in names if n not in CASES]
    if unknown:
        print(f"unknown cases: {unknown}; --list shows them", file=sys.stderr)
        return 2
    run(names)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
