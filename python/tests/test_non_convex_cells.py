"""Cells that are not convex: polygons (PGON) and the prisms over them (PHED).

The polygons are orthogonal: named ones with notches, and random ones traced around unions of grid
squares whose boundary is one simple loop. shapely judges them and gives their areas and overlaps;
exact fractions give the signed volume enclosed by a prism's faces.
"""
import random
from collections import Counter
from fractions import Fraction

import numpy as np
import pytest

import velkranpy

shapely_geometry = pytest.importorskip("shapely.geometry")

SEP = np.iinfo(np.uint64).max

NOTCH = [(0, 0), (2, 0), (2, 4), (0, 4), (0, 2), (1, 2), (1, 1), (0, 1)]  # area 7
U = [(0, 0), (3, 0), (3, 2), (2, 2), (2, 1), (1, 1), (1, 2), (0, 2)]  # area 5
COMB = [(0, 0), (5, 0), (5, 1.5), (4, 1.5), (4, 1), (3, 1), (3, 1.5), (2, 1.5), (2, 1), (1, 1), (1, 1.5),
        (0, 1.5)]  # area 6.5
L = [(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]  # area 3


def orthogonal_polygon(rng):
    """The boundary of random grid squares on a 6 x 6 grid, counter-clockwise from a random node,
    drawn again until it is one simple loop (no hole, no two squares meeting at a corner only).
    Nodes where the boundary runs straight on are kept or dropped at random."""
    while True:
        cells = {(rng.randrange(6), rng.randrange(6))}
        size = rng.randint(2, 14)
        while len(cells) < size:
            x, y = rng.choice(sorted(cells))
            dx, dy = rng.choice([(1, 0), (-1, 0), (0, 1), (0, -1)])
            if 0 <= x + dx < 6 and 0 <= y + dy < 6:
                cells.add((x + dx, y + dy))
        step = {}  # each boundary edge, the squares on its left
        for x, y in cells:
            for a, b, outside in [((x, y), (x + 1, y), (x, y - 1)), ((x + 1, y), (x + 1, y + 1), (x + 1, y)),
                                  ((x + 1, y + 1), (x, y + 1), (x, y + 1)), ((x, y + 1), (x, y), (x - 1, y))]:
                if outside not in cells:
                    step.setdefault(a, []).append(b)
        if any(len(b) > 1 for b in step.values()):
            continue
        loop = [min(step)]
        while step[loop[-1]][0] != loop[0]:
            loop.append(step[loop[-1]][0])
        if len(loop) != len(step):
            continue
        k = len(loop)
        loop = [p for i, p in enumerate(loop)
                if (loop[i - 1][0] != p[0] or p[0] != loop[(i + 1) % k][0])
                and (loop[i - 1][1] != p[1] or p[1] != loop[(i + 1) % k][1]) or rng.random() < 0.5]
        start = rng.randrange(len(loop))
        loop = loop[start:] + loop[:start]
        shape = shapely_geometry.Polygon(loop)
        assert shape.is_valid and shape.area == len(cells)
        return loop


def polygons(count, seed):
    """The notched rectangle from each of its nodes, then random orthogonal polygons."""
    rng = random.Random(seed)
    named = [NOTCH[k:] + NOTCH[:k] for k in range(len(NOTCH))]
    return named + [orthogonal_polygon(rng) for _ in range(count - len(named))]


def prism_faces(n, first=0):
    """The outward faces of the prism of height 1 over a counter-clockwise polygon of n nodes, its
    nodes first .. first + n - 1 at z = 0 and the next n at z = 1."""
    faces = [[first + n - 1 - i for i in range(n)], [first + n + i for i in range(n)]]
    faces += [[first + i, first + (i + 1) % n, first + n + (i + 1) % n, first + n + i] for i in range(n)]
    return faces


def prism_mesh(polys, faces_of_cell):
    """One PHED block: a prism over each polygon, its faces made by faces_of_cell(k, outward faces)."""
    xyz, data, offsets = [], [], []
    for k, poly in enumerate(polys):
        first = len(xyz)
        xyz += [(x, y, 0.0) for x, y in poly] + [(x, y, 1.0) for x, y in poly]
        for f in faces_of_cell(k, prism_faces(len(poly), first)):
            data += list(f) + [SEP]
        data.pop()
        offsets.append(len(data))
    m = velkranpy.UMesh(np.array(xyz, dtype=float))
    m.add_poly_block("PHED", np.array(data, dtype=np.uint64), np.array(offsets, dtype=np.uint64))
    return m


def cells_faces(m):
    data, offsets = m.blocks()["PHED"]
    cells, start = [], 0
    for end in offsets.tolist():
        faces, face = [], []
        for n in data[start:end].tolist():
            if n == SEP:
                faces.append(face)
                face = []
            else:
                face.append(n)
        cells.append(faces + [face])
        start = end
    return cells


def signed_volume(xyz, faces):
    """The volume the faces enclose, exact, positive when they point outwards."""
    p = [[Fraction(c) for c in row] for row in xyz.tolist()]
    six = Fraction(0)
    for f in faces:
        a = p[f[0]]
        for b, c in zip((p[n] for n in f[1:-1]), (p[n] for n in f[2:])):
            six += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0])
                    + a[2] * (b[0] * c[1] - b[1] * c[0]))
    return six / 6


def area(poly):
    return shapely_geometry.Polygon(poly).area


def test_prisms_over_non_convex_polygons_measure_their_area():
    polys = polygons(80, seed=1)
    volumes = prism_mesh(polys, lambda k, faces: faces).measure()["PHED"]
    for poly, volume in zip(polys, volumes):
        assert volume == pytest.approx(area(poly), rel=1e-12, abs=0), poly


def test_non_convex_polygons_take_overlap_weighted_values_from_a_grid():
    polys = polygons(80, seed=2)
    xy = np.array([p for poly in polys for p in poly], dtype=float)
    target = velkranpy.UMesh(xy)
    target.add_poly_block("PGON", np.arange(len(xy), dtype=np.uint64),
                          np.cumsum([len(p) for p in polys]).astype(np.uint64))
    xs, ys = np.linspace(-0.3, 6.6, 9), np.linspace(-0.4, 6.7, 8)
    source = velkranpy.build_cmesh(xs, ys)
    values = np.random.default_rng(3).random(source.num_elements())
    source.set_field("v", {"QUAD4": values})
    source.set_field("c", {"QUAD4": np.full(source.num_elements(), 3.0)})
    op = velkranpy.transfer.ConservativeP0(source, target)
    np.testing.assert_allclose(op.eval("c")["PGON"], 3.0, rtol=1e-12, atol=0)
    got = op.eval("v")["PGON"]
    quads = source.blocks()["QUAD4"].astype(np.int64)
    squares = [shapely_geometry.Polygon(source.coords()[q]) for q in quads]
    for poly, value in zip(polys, got):
        shape = shapely_geometry.Polygon(poly)
        want = sum(shape.intersection(s).area * v for s, v in zip(squares, values)) / shape.area
        assert value == pytest.approx(want, rel=1e-12, abs=0), poly


def comb(teeth):
    """One PGON: a spine along y = 0..1 and `teeth` teeth half a unit wide up to teeth - 1/2."""
    top = teeth - 0.5
    points = [(0, 0), (teeth, 0)]
    for i in range(teeth - 1, -1, -1):
        points += [(i + 1, top), (i + 0.5, top), (i + 0.5, 1), (i, 1)]
    return points


@pytest.mark.parametrize("role", ["source", "target"])
def test_a_large_comb_weighs_its_overlaps_with_a_fine_grid_either_way(role):
    """A comb of 20 teeth (82 nodes) over a 20 x 20 grid, much larger than each square: as target
    it is ear-clipped once for its row; as source, once for all the squares it meets. Either way
    each square's overlap is shapely's and the overlaps add up to the comb's area."""
    points = comb(20)
    shape = shapely_geometry.Polygon(points)
    c = velkranpy.UMesh(np.array(points, dtype=float))
    c.add_poly_block("PGON", np.arange(len(points), dtype=np.uint64), np.array([len(points)], dtype=np.uint64))
    grid = velkranpy.build_cmesh(np.arange(21.0), np.arange(21.0))
    quads = grid.blocks()["QUAD4"].astype(np.int64)
    want = np.array([shape.intersection(shapely_geometry.Polygon(grid.coords()[q])).area for q in quads])
    if role == "source":
        c.set_field("one", {"PGON": np.ones(1)})
        got = velkranpy.transfer.ConservativeP0(c, grid).eval("one", extensive=True)["QUAD4"]
        np.testing.assert_allclose(got, want, rtol=0, atol=1e-13)
        assert got.sum() == pytest.approx(shape.area, rel=1e-14, abs=0)
    else:
        grid.set_field("v", {"QUAD4": np.arange(len(quads), dtype=float)})
        grid.set_field("one", {"QUAD4": np.ones(len(quads))})
        op = velkranpy.transfer.ConservativeP0(grid, c)
        assert op.eval("one", extensive=True)["PGON"][0] == pytest.approx(shape.area, rel=1e-14, abs=0)
        assert op.eval("v", extensive=True)["PGON"][0] == pytest.approx(want @ np.arange(len(quads)), rel=1e-13, abs=0)


def test_reorientation_turns_the_faces_of_non_convex_prisms_outwards():
    # 30 prisms, each given outward, inward and with faces turned at random.
    rng = random.Random(4)
    shapes = [U, COMB, NOTCH, L] + [orthogonal_polygon(rng) for _ in range(26)]
    polys = [p for p in shapes for _ in range(3)]
    flips = [[rng.random() < 0.5 for _ in range(len(p) + 2)] for p in polys]

    def given(k, faces):
        turn = [False, True, None][k % 3]
        return [f[::-1] if (flips[k][i] if turn is None else turn) else f for i, f in enumerate(faces)]

    m = prism_mesh(polys, given)
    r = m.reorient()
    xyz = r.coords()
    volumes = r.measure()["PHED"]
    for k, (before, after) in enumerate(zip(cells_faces(m), cells_faces(r))):
        assert all(b == a or b[::-1] == a for b, a in zip(before, after, strict=True))
        walks = Counter((f[i], f[(i + 1) % len(f)]) for f in after for i in range(len(f)))
        assert all(count == 1 and walks[(b, a)] == 1 for (a, b), count in walks.items()), polys[k]
        assert signed_volume(xyz, after) == Fraction(area(polys[k])), polys[k]
        assert volumes[k] == pytest.approx(area(polys[k]), rel=1e-12, abs=0)


@pytest.mark.parametrize("poly, volume", [pytest.param(U, 5, id="U"), pytest.param(COMB, 6.5, id="comb"),
                                          pytest.param(NOTCH, 7, id="notch"), pytest.param(L, 3, id="L")])
def test_outward_prisms_stay_and_inward_prisms_turn_whole(poly, volume):
    outward = prism_mesh([poly], lambda k, faces: faces)
    inward = prism_mesh([poly], lambda k, faces: [f[::-1] for f in faces])
    assert cells_faces(outward.reorient()) == cells_faces(outward)
    assert cells_faces(inward.reorient()) == cells_faces(outward)
    assert outward.reorient().measure()["PHED"][0] == pytest.approx(volume, rel=1e-12, abs=0)
