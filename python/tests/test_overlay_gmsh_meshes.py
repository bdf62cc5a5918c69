"""Two gmsh meshes of one lake, overlaid and transferred both ways, at the origin and in projected
coordinates, against shapely.

One mesh comes from an outer curve loop given clockwise, so gmsh makes every cell clockwise. The
other is the lake cut in two along a chord and each part meshed apart, as parts often are: with one
size the nodes along the chord come twice, a rounding apart; with two sizes one part's nodes hang
inside the other part's edges; one part is recombined into quadrangles.
"""
import numpy as np
import pytest

from velkranpy import UMesh, transfer
from test_overlay_subdivisions import check_overlay

gmsh = pytest.importorskip("gmsh")

LAKE = [(0.0, 0.0), (10.0, 0.0), (12.5, 4.5), (9.0, 9.5), (3.5, 8.0), (-1.5, 4.0)]
# The chord from the second corner to the fifth cuts the lake in two.
PARTS = (LAKE[1:5], LAKE[4:] + LAKE[:2])
PLACEMENTS = [(0.0, 0.0), (5e5, 5e6)]


def gmsh_mesh(points, size, clockwise=False, recombine=False):
    """Nodes and cells of one plane surface meshed by gmsh's built-in kernel."""
    gmsh.model.add("part")
    loop = points[::-1] if clockwise else points
    tags = [gmsh.model.geo.addPoint(x, y, 0.0, size) for x, y in loop]
    lines = [gmsh.model.geo.addLine(tags[i], tags[(i + 1) % len(tags)]) for i in range(len(tags))]
    surface = gmsh.model.geo.addPlaneSurface([gmsh.model.geo.addCurveLoop(lines)])
    gmsh.model.geo.synchronize()
    if recombine:
        gmsh.model.mesh.setRecombine(2, surface)
    gmsh.model.mesh.generate(2)
    ids, xyz, _ = gmsh.model.mesh.getNodes()
    place = {int(t): k for k, t in enumerate(ids)}
    cells = []
    for element_type, width in ((2, 3), (3, 4)):
        _, nodes = gmsh.model.mesh.getElementsByType(element_type)
        cells += [[place[int(t)] for t in row] for row in np.reshape(nodes, (-1, width))]
    gmsh.model.remove()
    return xyz.reshape(-1, 3)[:, :2].tolist(), cells


def joined(*meshes):
    """Meshes put side by side in one node numbering, nothing merged."""
    coords, cells = [], []
    for xy, rows in meshes:
        cells += [[n + len(coords) for n in r] for r in rows]
        coords += xy
    return coords, cells


@pytest.fixture(scope="module")
def lakes():
    gmsh.initialize(["-noenv"])
    gmsh.option.setNumber("General.Terminal", 0)
    try:
        out = {}
        for origin in PLACEMENTS:
            def at(points):
                return [(x + origin[0], y + origin[1]) for x, y in points]
            out[origin, "clockwise"] = gmsh_mesh(at(LAKE), 1.0, clockwise=True)
            out[origin, "parts"] = joined(gmsh_mesh(at(PARTS[0]), 1.2), gmsh_mesh(at(PARTS[1]), 1.2, recombine=True))
            out[origin, "refined_part"] = joined(gmsh_mesh(at(PARTS[0]), 1.2), gmsh_mesh(at(PARTS[1]), 0.6))
        return out
    finally:
        gmsh.finalize()


def test_gmsh_gives_the_cells_this_test_is_about(lakes):
    xy, cells = lakes[(0.0, 0.0), "clockwise"]
    p = np.asarray(xy)
    u, v = p[[c[1] for c in cells]] - p[[c[0] for c in cells]], p[[c[2] for c in cells]] - p[[c[0] for c in cells]]
    assert np.all(u[:, 0] * v[:, 1] - u[:, 1] * v[:, 0] < 0)
    xy, cells = lakes[(0.0, 0.0), "refined_part"]
    assert len(xy) > len({tuple(np.round(v, 9)) for v in xy})  # the chord's ends come twice


@pytest.mark.parametrize("origin", PLACEMENTS, ids=["origin", "projected"])
@pytest.mark.parametrize("other", ["parts", "refined_part"])
@pytest.mark.parametrize("swapped", [False, True], ids=["", "swapped"])
def test_two_meshes_of_one_lake_overlay_as_shapely_says(lakes, origin, other, swapped):
    a, b = lakes[origin, "clockwise"], lakes[origin, other]
    if swapped:
        a, b = b, a
    check_overlay(*a, *b, origin=origin, rel=1e-12 if origin == (0.0, 0.0) else 1e-9)


def umesh(xy, cells):
    m = UMesh(np.array(xy))
    for kind, width in (("TRI3", 3), ("QUAD4", 4)):
        rows = [c for c in cells if len(c) == width]
        if rows:
            m.add_regular_block(kind, np.array(rows, np.uint64))
    return m


@pytest.mark.parametrize("origin", PLACEMENTS, ids=["origin", "projected"])
@pytest.mark.parametrize("other", ["parts", "refined_part"])
def test_a_field_moves_both_ways_between_them_and_keeps_its_integral(lakes, origin, other):
    a, b = umesh(*lakes[origin, "clockwise"]), umesh(*lakes[origin, other])
    for src, tgt in ((a, b), (b, a)):
        values = {k: 1.0 + np.arange(len(v), dtype=float) % 7 for k, v in src.blocks().items()}
        src.set_field("h", values)
        op = transfer.ConservativeP0(src, tgt)
        total = src.select(None).integral("h")
        assert sum(v.sum() for v in op.eval("h", extensive=True).values()) == pytest.approx(total, rel=1e-9)
        # Averages of the source's values stay within their range.
        for v in op.eval("h").values():
            assert np.all(v >= 1.0 - 1e-9) and np.all(v <= 7.0 + 1e-9)
