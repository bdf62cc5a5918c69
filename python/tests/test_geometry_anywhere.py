"""Geometry wherever the mesh lies and whatever its unit.

Meshes as users keep them: in projected coordinates (eastings near 5e5 m, northings near 5e6 m)
with cells of 10 cm and 1 cm, far from the origin, and scaled by powers of two. Measures, normals
and reorientation are judged against exact fractions of the stored floats.
"""
import math
from fractions import Fraction

import numpy as np
import pytest

import velkranpy
from velkranpy import M, Normal

u64 = np.uint64
SEP = np.iinfo(np.uint64).max

PLACEMENTS = [
    pytest.param(0.1, (5e5, 5e6, 250.0), id="utm-10cm"),
    pytest.param(0.01, (5e5, 5e6, 250.0), id="utm-1cm"),
    pytest.param(1.0, (1e8, -5e7, 2.5e7), id="unit-at-1e8"),
    pytest.param(2.0**-40, (0.0, 0.0, 0.0), id="scale-2^-40"),
    pytest.param(2.0**20, (0.0, 0.0, 0.0), id="scale-2^20"),
]


def grid_nodes(n, dim, seed, scale, offset):
    """The nodes of an n^dim grid of unit cells jittered by up to 0.2, scaled and moved."""
    axes = np.meshgrid(*[np.arange(n + 1.0)] * dim, indexing="ij")
    xyz = np.stack([a.ravel(order="F") for a in axes], axis=1)
    xyz += np.random.default_rng(seed).uniform(-0.2, 0.2, xyz.shape)
    return xyz * scale + np.array(offset[:dim])


def exact(xyz):
    return [[Fraction(c) for c in row] for row in xyz.tolist()]


def shoelace(p, row):
    return sum(p[a][0] * p[b][1] - p[b][0] * p[a][1] for a, b in zip(row, row[1:] + row[:1]))


def vector_area(p, row):
    v = [Fraction(0)] * 3
    for a, b in zip(row, row[1:] + row[:1]):
        v = [v[0] + p[a][1] * p[b][2] - p[a][2] * p[b][1], v[1] + p[a][2] * p[b][0] - p[a][0] * p[b][2],
             v[2] + p[a][0] * p[b][1] - p[a][1] * p[b][0]]
    return v


def tet(a, b, c, d):
    u, v, w = ([q[k] - a[k] for k in range(3)] for q in (b, c, d))
    return (u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0])
            + u[2] * (v[0] * w[1] - v[1] * w[0])) / 6


def plane_mesh(scale, offset):
    """A 12 x 12 grid: QUAD4 cells (every third clockwise), TRI3 halves of the same cells (every
    other one clockwise) and L-shaped PGON over 2 x 2 cells, eight nodes each (every other one
    clockwise)."""
    n = 12
    xy = grid_nodes(n, 2, 1, scale, offset)
    node = lambda i, j: j * (n + 1) + i  # noqa: E731
    quads, tris, pgons = [], [], []
    for j in range(n):
        for i in range(n):
            q = [node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)]
            quads.append(q[::-1] if (i + j) % 3 == 0 else q)
            t = [q[0], q[1], q[2]]
            tris.append(t[::-1] if i % 2 else t)
    for j in range(0, n, 2):
        for i in range(0, n, 2):
            ell = [node(i, j), node(i + 1, j), node(i + 2, j), node(i + 2, j + 1), node(i + 1, j + 1),
                   node(i + 1, j + 2), node(i, j + 2), node(i, j + 1)]
            pgons.append(ell[::-1] if (i // 2) % 2 else ell)
    m = velkranpy.UMesh(xy)
    m.add_regular_block("QUAD4", np.array(quads, u64))
    m.add_regular_block("TRI3", np.array(tris, u64))
    m.add_poly_block("PGON", np.array(sum(pgons, []), u64), np.cumsum([len(p) for p in pgons]).astype(u64))
    return m, {"QUAD4": quads, "TRI3": tris, "PGON": pgons}


def rows_of(m, t):
    block = m.blocks()[t]
    if isinstance(block, tuple):
        data, ends = block
        starts = [0] + ends.tolist()[:-1]
        return [data[s:e].tolist() for s, e in zip(starts, ends.tolist())]
    return block.tolist()


@pytest.mark.parametrize("scale, offset", PLACEMENTS)
def test_plane_areas_are_exact(scale, offset):
    m, rows = plane_mesh(scale, offset)
    p = exact(m.coords())
    got = m.measure()
    for t, cells in rows.items():
        want = [float(abs(shoelace(p, r)) / 2) for r in cells]
        np.testing.assert_allclose(got[t], want, rtol=1e-12, atol=0, err_msg=t)


@pytest.mark.parametrize("scale, offset", PLACEMENTS)
def test_reorientation_turns_exactly_the_clockwise_plane_cells(scale, offset):
    m, rows = plane_mesh(scale, offset)
    p = exact(m.coords())
    r = m.reorient()
    for t, cells in rows.items():
        for before, after in zip(cells, rows_of(r, t), strict=True):
            assert after == (before if shoelace(p, before) > 0 else before[::-1]), (t, before)


@pytest.mark.parametrize("scale, offset", PLACEMENTS)
def test_surface_areas_and_normals_are_exact(scale, offset):
    n = 10
    xyz = grid_nodes(n, 3, 2, scale, offset)[: (n + 1) ** 2]  # the bottom layer, its heights jittered
    node = lambda i, j: j * (n + 1) + i  # noqa: E731
    quads = [[node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)] for j in range(n) for i in range(n)]
    tris = [[q[0], q[1], q[2]] for q in quads]
    m = velkranpy.UMesh(xyz)
    m.add_regular_block("QUAD4", np.array(quads, u64))
    m.add_regular_block("TRI3", np.array(tris, u64))
    p = exact(m.coords())
    areas, normals = m.measure(), m.eval(Normal)
    for t, cells in [("QUAD4", quads), ("TRI3", tris)]:
        vectors = [vector_area(p, r) for r in cells]
        lengths = [math.sqrt(float(sum(c * c for c in v))) for v in vectors]
        np.testing.assert_allclose(areas[t], [0.5 * q for q in lengths], rtol=1e-12, atol=0, err_msg=t)
        want = [[float(c) / q for c in v] for v, q in zip(vectors, lengths)]
        np.testing.assert_allclose(normals[t], want, rtol=0, atol=1e-12, err_msg=t)


@pytest.mark.parametrize("scale, offset", PLACEMENTS)
def test_volumes_are_exact(scale, offset):
    """TET4 and HEX8 cells of a jittered grid (every other HEX8 reversed), and boxes of about the
    same size as PHED and HEX8 (faces in the planes of the stored coordinates, so planar)."""
    n = 3
    xyz = grid_nodes(n, 3, 3, scale, offset)
    node = lambda i, j, k: (k * (n + 1) + j) * (n + 1) + i  # noqa: E731
    hexes, tets = [], []
    for k in range(n):
        for j in range(n):
            for i in range(n):
                h = [node(i, j, k), node(i + 1, j, k), node(i + 1, j + 1, k), node(i, j + 1, k),
                     node(i, j, k + 1), node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)]
                hexes.append(h[4:] + h[:4] if (i + j + k) % 2 else h)
                tets += [[h[0], h[1], h[3], h[4]], [h[1], h[2], h[3], h[6]], [h[1], h[4], h[5], h[6]],
                         [h[3], h[6], h[7], h[4]], [h[1], h[3], h[4], h[6]]]
    rng = np.random.default_rng(4)
    boxes, phed, ends = [], [], []
    for b in range(30):
        lo = np.array([3.0 * b, 0.0, 0.0]) + rng.uniform(-0.2, 0.2, 3)
        hi = lo + rng.uniform(0.6, 1.4, 3)
        corners = np.array([[(hi if c in s else lo)[a] for a, s in enumerate(([1, 2, 5, 6], [2, 3, 6, 7], [4, 5, 6, 7]))]
                            for c in range(8)])
        first = len(xyz) + len(boxes) * 8
        boxes.append(corners * scale + np.array(offset))
        faces = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [2, 3, 7, 6], [1, 2, 6, 5], [3, 0, 4, 7]]
        for f in faces:
            phed += [first + c for c in (f if b % 2 else f[::-1])] + [SEP]
        phed.pop()
        ends.append(len(phed))
    all_nodes = np.vstack([xyz] + boxes)
    m = velkranpy.UMesh(all_nodes)
    box_hexes = [list(range(len(xyz) + 8 * b, len(xyz) + 8 * b + 8)) for b in range(30)]
    m.add_regular_block("HEX8", np.array(hexes + box_hexes, u64))
    m.add_regular_block("TET4", np.array(tets, u64))
    m.add_poly_block("PHED", np.array(phed, u64), np.array(ends, u64))
    p = exact(m.coords())
    got = m.measure()
    want_tets = [float(tet(*(p[c] for c in t))) for t in tets]
    np.testing.assert_allclose(got["TET4"], want_tets, rtol=1e-12, atol=0)
    order = [(0, 1, 7, 5), (0, 5, 7, 4), (1, 6, 2, 7), (1, 6, 7, 5), (0, 3, 7, 2), (0, 2, 7, 1)]
    want_hexes = [float(sum(tet(*(p[h[c]] for c in o)) for o in order)) for h in hexes + box_hexes]
    np.testing.assert_allclose(got["HEX8"], want_hexes, rtol=1e-12, atol=0)
    np.testing.assert_allclose(got["PHED"], want_hexes[len(hexes):], rtol=1e-12, atol=0)


def test_a_selection_by_measure_picks_exactly_the_larger_cells():
    """10 cm cells in projected coordinates: M > 0.01 picks the cells whose exact area is above."""
    m, rows = plane_mesh(0.1, (5e5, 5e6))
    p = exact(m.coords())
    picked = {t: sorted(v.tolist()) for t, v in m.select(M > 0.01).ids().items()}
    for t, cells in rows.items():
        want = [i for i, r in enumerate(cells) if abs(shoelace(p, r)) / 2 > Fraction(1, 100)]
        assert picked.get(t, []) == want, t
    assert 0 < len(picked["QUAD4"]) < len(rows["QUAD4"])  # the quadrangles lie on both sides


@pytest.mark.parametrize("s", [1e-100, 1e-81, 1.0, 1e78, 1e100])
def test_surface_normals_and_areas_hold_over_the_whole_range_of_scales(s):
    """The TRI3 (0, 0, 0) (1, 0, 0) (0, 1, 0.5) and the QUAD4 that continues it to (1, 1, 0.5),
    scaled by s: their vector areas grow as s^2, whose squares would overflow or underflow well
    inside the range of scales."""
    m = velkranpy.UMesh(np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0.5], [1, 1, 0.5]]) * s)
    m.add_regular_block("TRI3", np.array([[0, 1, 2]], u64))
    m.add_regular_block("QUAD4", np.array([[0, 1, 3, 2]], u64))
    areas, normals = m.measure(), m.eval(Normal)
    for t, area in [("TRI3", math.sqrt(5) / 4), ("QUAD4", math.sqrt(5) / 2)]:
        np.testing.assert_allclose(areas[t] / s / s, [area], rtol=1e-13, atol=0, err_msg=t)
        np.testing.assert_allclose(normals[t], [[0, -1 / math.sqrt(5), 2 / math.sqrt(5)]], rtol=0, atol=1e-13, err_msg=t)
