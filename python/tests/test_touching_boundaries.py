"""Cells whose boundary repeats a node or touches itself, and polyhedra with cavities.

As targets of the 2-D conservative transfer, polygons with nodes repeated in a row, polygons whose
boundary passes a point twice and keyholes (a hole joined to the outside by a bridge walked both
ways) are weighed by their true overlaps with the source cells: shapely judges, on the region the
polygon's walk bounds. A polyhedron's shell inside another shell bounds a cavity: reorientation
keeps it facing into the cavity, and the measure and the 3-D transfer count the cell without it.
"""
import math
import random

import numpy as np
import pytest

import velkranpy

shapely_geometry = pytest.importorskip("shapely.geometry")
shapely_ops = pytest.importorskip("shapely.ops")
shapely_affinity = pytest.importorskip("shapely.affinity")
Polygon, box = shapely_geometry.Polygon, shapely_geometry.box

u64 = np.uint64
SEP = np.iinfo(np.uint64).max

# An L of area 5 whose reflex node is listed twice in a row.
DOUBLED_L = [(0.5, 0.5), (3.5, 0.5), (3.5, 1.5), (1.5, 1.5), (1.5, 1.5), (1.5, 3.5), (0.5, 3.5)]
# A square with a square hole, the bridge from (3.7, 0.2) to the hole's near corner (2.9, 1.3)
# walked both ways. (A bridge to the far corner would cross the hole's lower side: such a walk
# crosses itself, and the transfer refuses it, test_conservative_refusals.py.)
OUTER = [(3.7, 0.2), (3.7, 3.8), (0.3, 3.8), (0.3, 0.2)]
HOLE = [(2.9, 1.3), (1.1, 1.3), (1.1, 2.9), (2.9, 2.9)]
KEYHOLE = OUTER + [OUTER[0]] + HOLE + [HOLE[0]]


def pgon_mesh(polys):
    xy = np.array([p for poly in polys for p in poly], dtype=float)
    m = velkranpy.UMesh(xy)
    m.add_poly_block("PGON", np.arange(len(xy), dtype=u64), np.cumsum([len(p) for p in polys]).astype(u64))
    return m


def weights(source, target):
    """The operator's matrix: row i holds target cell i's overlap with every source cell."""
    n = source.num_elements()
    for k in range(n):
        source.set_field(f"e{k}", {"QUAD4": np.eye(n)[k]})
    source.set_field("one", {"QUAD4": np.ones(n)})
    op = velkranpy.transfer.ConservativeP0(source, target)
    np.testing.assert_allclose(op.eval("one")["PGON"], 1.0, rtol=1e-12, atol=0)  # a constant comes back
    return np.stack([op.eval(f"e{k}", extensive=True)["PGON"] for k in range(n)], axis=1)


def assert_overlaps(source, regions, w):
    squares = [Polygon(source.coords()[q]) for q in source.blocks()["QUAD4"].astype(np.int64)]
    want = np.array([[r.intersection(s).area for s in squares] for r in regions])
    for i, r in enumerate(regions):
        np.testing.assert_allclose(w[i], want[i], rtol=0, atol=1e-12 * r.area, err_msg=str(i))


def grid(n, width):
    axis = np.linspace(0.0, n * width, n + 1)
    return velkranpy.build_cmesh(axis, axis)


@pytest.mark.parametrize("poly, region", [
    pytest.param(DOUBLED_L, Polygon(DOUBLED_L), id="doubled-node"),
    pytest.param(KEYHOLE, Polygon(OUTER, [HOLE]), id="keyhole"),
])
def test_the_cells_of_the_tracker_take_their_overlaps(poly, region):
    source = grid(2, 2.0)
    w = weights(source, pgon_mesh([poly]))
    assert_overlaps(source, [region], w)


def star(rng, n, r0, r1, cx=0.0, cy=0.0):
    angles = sorted(rng.uniform(0, 2 * math.pi) for _ in range(n))
    return [(round(cx + rng.uniform(r0, r1) * math.cos(a), 3), round(cy + rng.uniform(r0, r1) * math.sin(a), 3))
            for a in angles]


def test_polygons_with_repeated_nodes_take_their_overlaps():
    """Star-shaped polygons (most not convex) with about 30 % of their nodes doubled in a row, on
    a grid of squares about as wide as they are."""
    rng = random.Random(1)
    polys, regions = [], []
    while len(polys) < 40:
        k = len(polys)
        poly = [(x + 3.0 + 6.0 * (k % 8), y + 3.0 + 6.0 * (k // 8)) for x, y in star(rng, rng.randint(4, 9), 0.8, 2.8)]
        if not Polygon(poly).is_valid:
            continue
        regions.append(Polygon(poly))
        polys.append([q for p in poly for q in ([p, p] if rng.random() < 0.3 else [p])])
    assert sum(len(p) for p in polys) > sum(len(r.exterior.coords) - 1 for r in regions)
    source = grid(16, 3.0)
    assert_overlaps(source, regions, weights(source, pgon_mesh(polys)))


def pinched_polygon(rng):
    """The boundary of random squares of a 5 x 5 grid that meet at corners, walked as one loop
    (at a point it passes twice it turns right, so the loop keeps the squares it encloses on its
    left and never crosses itself), from a random node; with the union of the squares."""
    while True:
        cells = {(rng.randrange(5), rng.randrange(5)) for _ in range(rng.randint(3, 16))}
        step = {}
        for x, y in cells:
            for a, b, outside in [((x, y), (x + 1, y), (x, y - 1)), ((x + 1, y), (x + 1, y + 1), (x + 1, y)),
                                  ((x + 1, y + 1), (x, y + 1), (x, y + 1)), ((x, y + 1), (x, y), (x - 1, y))]:
                if outside not in cells:
                    step.setdefault(a, []).append(b)
        if all(len(b) == 1 for b in step.values()):
            continue  # no point passed twice
        loop, prev, used = [min(step)], None, set()
        while True:
            cur = loop[-1]
            outs = [b for b in step[cur] if (cur, b) not in used]
            if not outs:
                break
            turn = lambda b: (cur[0] - prev[0]) * (b[1] - cur[1]) - (cur[1] - prev[1]) * (b[0] - cur[0])  # noqa: E731
            nxt = outs[0] if prev is None or len(outs) == 1 else min(outs, key=turn)
            used.add((cur, nxt))
            prev = cur
            loop.append(nxt)
        if len(used) != sum(len(b) for b in step.values()):
            continue  # more than one loop: a hole, or pieces apart
        loop.pop()
        start = rng.randrange(len(loop))
        return loop[start:] + loop[:start], shapely_ops.unary_union([box(x, y, x + 1, y + 1) for x, y in cells])


def test_polygons_whose_boundary_touches_itself_take_their_overlaps():
    rng = random.Random(2)
    polys, regions = [], []
    for k in range(40):
        poly, region = pinched_polygon(rng)
        dx, dy = 6.0 * (k % 8) + 0.15, 6.0 * (k // 8) + 0.35
        polys.append([(x + dx, y + dy) for x, y in poly])
        regions.append(shapely_affinity.translate(region, dx, dy))
    source = grid(20, 2.5)
    assert_overlaps(source, regions, weights(source, pgon_mesh(polys)))


def test_keyholes_take_the_overlaps_of_the_ring():
    """A star-shaped outside, a star-shaped hole inside it, a bridge from a random node of one to a
    random node of the other that crosses neither, walked both ways. (One that crosses the hole
    makes a walk that crosses itself, which the transfer refuses.)"""
    rng = random.Random(3)
    polys, regions = [], []
    while len(polys) < 40:
        outer = star(rng, rng.randint(3, 8), 2.0, 2.9)
        hole = star(rng, rng.randint(3, 6), 0.3, 0.9, rng.uniform(-0.3, 0.3), rng.uniform(-0.3, 0.3))[::-1]
        region = Polygon(outer, [hole])
        if not region.is_valid or not shapely_geometry.LinearRing(outer).is_ccw or shapely_geometry.LinearRing(hole).is_ccw:
            continue
        k = len(polys)
        dx, dy = 3.0 + 6.0 * (k % 8), 3.0 + 6.0 * (k // 8)
        i, j = rng.randrange(len(outer)), rng.randrange(len(hole))
        bridge = shapely_geometry.LineString([outer[i], hole[j]])
        if not bridge.intersection(region.boundary).equals(shapely_geometry.MultiPoint([outer[i], hole[j]])):
            continue
        walk = outer[i:] + outer[:i + 1] + hole[j:] + hole[:j + 1]
        polys.append([(x + dx, y + dy) for x, y in walk])
        regions.append(Polygon([(x + dx, y + dy) for x, y in outer], [[(x + dx, y + dy) for x, y in hole]]))
    source = grid(16, 3.0)
    assert_overlaps(source, regions, weights(source, pgon_mesh(polys)))


# A slit: an edge walked there and back, into the cell from a corner or from a side, or along a
# side itself; with the region it bounds.
SLITS = [
    pytest.param([(0.2, 0.2), (1.8, 0.2), (1.8, 1.8), (1.0, 1.8), (1.0, 0.9), (0.2, 1.8)], [0, 1, 2, 3, 4, 3, 5],
                 Polygon([(0.2, 0.2), (1.8, 0.2), (1.8, 1.8), (0.2, 1.8)]), id="slit-from-a-corner"),
    pytest.param([(0, 0), (1, 0), (1, 0.5), (0.5, 0.5), (1, 1), (0, 1)], [0, 1, 2, 3, 2, 4, 5], box(0, 0, 1, 1),
                 id="slit-from-a-side"),
    pytest.param([(0, 0), (1, 0), (0.5, 0), (1, 1), (0, 1)], [0, 1, 2, 1, 3, 4], box(0, 0, 1, 1),
                 id="side-walked-there-and-back"),
]


@pytest.mark.parametrize("width", [1.0, 0.3])
@pytest.mark.parametrize("points, walk, region", SLITS)
def test_cells_with_a_slit_take_their_overlaps(points, walk, region, width):
    target = velkranpy.UMesh(np.array(points, dtype=float))
    target.add_poly_block("PGON", np.array(walk, u64), np.array([len(walk)], u64))
    assert target.measure()["PGON"][0] == pytest.approx(region.area, rel=1e-14)
    source = grid(round(2 / width), width)
    source.set_field("five", {"QUAD4": np.full(source.num_elements(), 5.0)})
    assert velkranpy.transfer.ConservativeP0(source, target, def_val=-1.0).eval("five")["PGON"][0] == pytest.approx(5.0)
    w = weights(source, target)
    assert w.sum() == pytest.approx(region.area, rel=1e-14)
    assert_overlaps(source, [region], w)


# --- polyhedra with cavities -----------------------------------------------------------------------

CUBE_FACES = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [2, 3, 7, 6], [1, 2, 6, 5], [3, 0, 4, 7]]  # outward


def box_corners(lo, hi):
    return [[(hi if c in s else lo)[a] for a, s in enumerate(([1, 2, 5, 6], [2, 3, 6, 7], [4, 5, 6, 7]))]
            for c in range(8)]


def shells_mesh(boxes, outward):
    """One PHED whose shells are the boxes, each with its faces outward or inward."""
    xyz, row = [], []
    for k, ((lo, hi), out) in enumerate(zip(boxes, outward)):
        xyz += box_corners(lo, hi)
        for f in CUBE_FACES:
            row += [8 * k + c for c in (f if out else f[::-1])] + [SEP]
    row.pop()
    m = velkranpy.UMesh(np.array(xyz, dtype=float))
    m.add_poly_block("PHED", np.array(row, u64), np.array([len(row)], u64))
    return m


@pytest.mark.parametrize("boxes, outward, volume", [
    pytest.param([((0, 0, 0), (3, 3, 3)), ((1, 1, 1), (2, 2, 2))], [True, False], 26, id="cavity-given-right"),
    pytest.param([((0, 0, 0), (3, 3, 3)), ((1, 1, 1), (2, 2, 2))], [False, False], 26, id="every-face-given-inward"),
    pytest.param([((0, 0, 0), (4, 3, 3)), ((0.5, 1, 1), (1.5, 2, 2))], [True, True], 35, id="off-centre-cavity"),
])
def test_a_cavity_stays_out_of_the_cell(boxes, outward, volume):
    r = shells_mesh(boxes, outward).reorient()
    assert r.measure()["PHED"][0] == pytest.approx(volume, rel=1e-12, abs=0)
    xs, ys, zs = (np.arange(0.0, hi + 1) for hi in np.max([b[1] for b in boxes], axis=0))
    source = velkranpy.build_cmesh(xs, ys, zs)
    source.set_field("one", {"HEX8": np.ones(source.num_elements())})
    moved = velkranpy.transfer.ConservativeP0(source, r).eval("one", extensive=True)["PHED"][0]
    assert moved == pytest.approx(volume, rel=1e-12, abs=0)


# The cube [0, 2]^3 with outward faces, and an octahedral cavity whose corners are the centres of
# the cube's faces, its faces pointing into it: every node of the cavity lies on the cube.
OCTAHEDRON_CORNERS = [(1, 1, 0), (1, 1, 2), (0, 1, 1), (2, 1, 1), (1, 2, 1), (1, 0, 1)]
OCTAHEDRON_FACES = [[9, 11, 13], [9, 12, 11], [9, 10, 12], [9, 13, 10], [8, 13, 11], [8, 11, 12], [8, 12, 10], [8, 10, 13]]


@pytest.mark.parametrize("cube_reversed, cavity_reversed", [(False, False), (False, True), (True, False), (True, True)],
                         ids=["given-right", "cavity-inside-out", "cube-inside-out", "both-inside-out"])
def test_a_cavity_whose_corners_touch_the_cell_face_stays_out_of_the_cell(cube_reversed, cavity_reversed):
    row = []
    for faces, rev in [(CUBE_FACES, cube_reversed), (OCTAHEDRON_FACES, cavity_reversed)]:
        for f in faces:
            row += (f[::-1] if rev else f) + [SEP]
    row.pop()
    cell = velkranpy.UMesh(np.array(box_corners((0, 0, 0), (2, 2, 2)) + OCTAHEDRON_CORNERS, dtype=float))
    cell.add_poly_block("PHED", np.array(row, u64), np.array([len(row)], u64))
    volume = 8 - 4 / 3
    r = cell.reorient()
    assert r.measure()["PHED"][0] == pytest.approx(volume, rel=1e-14, abs=0)
    axis = np.linspace(0.0, 2.0, 3)
    source = velkranpy.build_cmesh(axis, axis, axis)
    source.set_field("one", {"HEX8": np.ones(8)})
    assert velkranpy.transfer.ConservativeP0(source, r).eval("one", extensive=True)["PHED"][0] == pytest.approx(volume, rel=1e-12)
    r.set_field("one", {"PHED": np.ones(1)})
    assert velkranpy.transfer.ConservativeP0(r, r).eval("one", extensive=True)["PHED"][0] == pytest.approx(volume, rel=1e-12)
