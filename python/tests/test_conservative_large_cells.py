"""The two-dimensional conservative transfer between one cell of many nodes and a grid of small
cells, whichever is the source: a convex polygon, a region outline (a rough star-shaped coastline,
a thick spiral, a comb), near the origin and in projected coordinates. Each weight is the area
shapely gives for the overlap of the two cells, and the large cell's weights add up to its area."""
import numpy as np
import pytest

import velkranpy

shapely = pytest.importorskip("shapely")

u64 = np.uint64


def ngon(n):
    t = np.linspace(0.0, 2 * np.pi, n, endpoint=False)
    return np.column_stack([0.45 * np.cos(t), 0.45 * np.sin(t)])


def coastline(n, seed=4):
    """Star-shaped about (0, 0), radii from random midpoint displacement: rough, never crossing."""
    rng = np.random.default_rng(seed)
    r = np.full(4, 0.35)
    amp = 0.15
    while len(r) < n:
        mid = 0.5 * (r + np.roll(r, -1)) + amp * rng.uniform(-1.0, 1.0, len(r))
        r = np.column_stack([r, np.clip(mid, 0.05, 0.48)]).ravel()
        amp *= 0.62
    r = r[:n]
    t = np.linspace(0.0, 2 * np.pi, len(r), endpoint=False)
    return np.column_stack([r * np.cos(t), r * np.sin(t)])


def spiral(n, turns=4.0):
    """A thick spiral strip, out along one arm and back along the other, counter-clockwise."""
    th = np.linspace(0.0, 2 * np.pi * turns, n // 2)
    b = 0.45 / (2 * np.pi * (turns + 1))
    outer = b * (th + 2 * np.pi)
    inner = outer - 0.55 * 2 * np.pi * b
    xy = np.vstack([np.column_stack([outer * np.cos(th), outer * np.sin(th)]),
                    np.column_stack([inner * np.cos(th), inner * np.sin(th)])[::-1]])
    return xy if shapely.Polygon(xy).exterior.is_ccw else xy[::-1].copy()


def comb(teeth):
    w = 0.9 / teeth
    pts = [[-0.45, -0.45], [0.45, -0.45]]
    for t in reversed(range(teeth)):
        x = -0.45 + t * w
        pts += [[x + w, 0.45], [x + 0.5 * w, 0.45], [x + 0.5 * w, -0.3], [x, -0.3]] if t else [[x + w, 0.45], [x, 0.45]]
    return np.array(pts)


OUTLINES = {"convex 2000-gon": ngon(2000), "coastline": coastline(3000), "spiral": spiral(3000), "comb": comb(60)}


def pgon_mesh(xy, offset):
    m = velkranpy.UMesh(xy + np.array(offset))
    m.add_poly_block("PGON", np.arange(len(xy), dtype=u64), np.array([len(xy)], dtype=u64))
    return m


def grid_mesh(k, offset):
    """k x k QUAD4 over [-0.5, 0.5]^2 (shifted a little off the outlines' symmetry), moved by offset."""
    xs = np.linspace(-0.5, 0.5, k + 1) + 0.0123
    X, Y = np.meshgrid(xs, xs, indexing="ij")
    xy = np.column_stack([X.ravel(), Y.ravel()])
    i, j = (a.ravel() for a in np.meshgrid(np.arange(k), np.arange(k), indexing="ij"))
    rows = np.column_stack([i * (k + 1) + j, (i + 1) * (k + 1) + j, (i + 1) * (k + 1) + j + 1, i * (k + 1) + j + 1])
    m = velkranpy.UMesh(xy + np.array(offset))
    m.add_regular_block("QUAD4", rows.astype(u64))
    back = (xy + np.array(offset)) - np.array(offset)  # as stored, moved back exactly
    return m, [shapely.box(*back[r[0]], *back[r[2]]) for r in rows]


def extensive_ones(source, target):
    source.set_field("one", {k: np.ones(len(v)) for k, v in source.measure().items()})
    return velkranpy.transfer.ConservativeP0(source, target)


@pytest.mark.parametrize("offset", [(0.0, 0.0), (512_345.0, 5_123_456.0)], ids=["origin", "projected"])
@pytest.mark.parametrize("name", OUTLINES)
def test_each_weight_is_the_overlap_and_they_add_up_to_the_large_cell(name, offset):
    xy = OUTLINES[name]
    region = shapely.Polygon((xy + np.array(offset)) - np.array(offset))  # as stored, moved back exactly
    assert region.is_valid
    k = 40
    grid, cells = grid_mesh(k, offset)
    expected = np.array([region.intersection(c).area for c in cells])
    within = 1e-12 * cells[0].area

    # The large cell as source: one row per grid cell.
    source = extensive_ones(pgon_mesh(xy, offset), grid)
    handed = source.eval("one", extensive=True)["QUAD4"]
    assert np.abs(handed - expected).max() <= within
    assert handed.sum() == pytest.approx(region.area, rel=1e-13)

    # As target: its one row.
    target = extensive_ones(grid, pgon_mesh(xy, offset))
    taken = target.eval("one", extensive=True)["PGON"][0]
    assert taken == pytest.approx(region.area, rel=1e-13)
    for cell in (0, k * k // 2 + k // 3, k * k - 1):
        grid.set_field("e", {"QUAD4": (np.arange(k * k) == cell).astype(float)})
        assert abs(velkranpy.transfer.ConservativeP0(grid, pgon_mesh(xy, offset)).eval("e", extensive=True)["PGON"][0]
                   - expected[cell]) <= within


def test_a_convex_polygon_of_ten_thousand_nodes_hands_over_its_area():
    xy = ngon(10_000)
    grid, _ = grid_mesh(100, (0.0, 0.0))
    handed = extensive_ones(pgon_mesh(xy, (0.0, 0.0)), grid).eval("one", extensive=True)["QUAD4"]
    assert handed.sum() == pytest.approx(shapely.Polygon(xy).area, rel=1e-13)
    taken = extensive_ones(grid, pgon_mesh(xy, (0.0, 0.0))).eval("one", extensive=True)["PGON"][0]
    assert taken == pytest.approx(shapely.Polygon(xy).area, rel=1e-13)
