"""Two-dimensional overlay against shapely's boolean operations.

The core's `overlay_probe` overlays seeded planar meshes (QUAD4, TRI3 and six-node PGON cells,
jittered and rotated; two exact grids whose vertical edges overlap; or notched eight-node PGON
cells with a reflex corner against a rotated grid) under every operation and
prints every input and result cell. For each operation the pieces must cover exactly the region
shapely gives (total area to 1e-9 relative, no two pieces overlapping), each piece must run
counter-clockwise, and each piece must come from the mesh the operation takes it from.

The same meshes placed far from the origin and scaled by powers of two (the probe stores
2^k (offset + x) and prints every point moved back exactly) must give the same pieces: shapely
judges them on the moved-back input, and the result meshes have as many nodes and cells as at
the origin.
"""

import functools

import json
import subprocess

import numpy as np
import pytest

shapely = pytest.importorskip("shapely")
from core_probe import probe_path  # noqa: E402
from shapely.geometry import Polygon  # noqa: E402
from shapely.ops import unary_union  # noqa: E402

IMPRINT, UNION, INTERSECTION, DIFFERENCE, SYMMETRIC_DIFFERENCE = range(5)


PROBE = probe_path("overlay_probe", "VELKRAN_OVERLAY_PROBE")
pytestmark = pytest.mark.skipif(
    PROBE is None,
    reason="overlay_probe not built (build the core tests, or set VELKRAN_OVERLAY_PROBE)",
)


@functools.cache
def run_probe(seed, n1, n2, mode, offset=0.0, log2_scale=0):
    out = subprocess.run([str(PROBE), str(seed), str(n1), str(n2), mode, repr(offset), str(log2_scale)],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    meshes = {1: [], 2: []}
    results = {op: [] for op in range(5)}
    sizes = {}
    for line in out.splitlines():
        cell = json.loads(line)
        if "mesh" in cell:
            meshes[cell["mesh"]].append(cell["points"])
        elif "nodes" in cell:
            sizes[cell["operation"]] = (cell["nodes"], cell["cells"])
        else:
            results[cell["operation"]].append(cell)
    return meshes, results, sizes


def signed_area(points):
    total = 0.0
    for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
        total += x0 * y1 - x1 * y0
    return 0.5 * total


def expected_regions(meshes):
    r1 = unary_union([Polygon(p) for p in meshes[1]])
    r2 = unary_union([Polygon(p) for p in meshes[2]])
    outside2 = r1.difference(r2)
    outside1 = r2.difference(r1)
    inside = r1.intersection(r2)
    # Per operation: the region of mesh1's pieces (family 1) and of mesh2's (family 2).
    return {
        IMPRINT: (r1, None),
        UNION: (r1, outside1),
        INTERSECTION: (inside, None),
        DIFFERENCE: (outside2, None),
        SYMMETRIC_DIFFERENCE: (outside2, outside1),
    }


CASES = ([(seed, 9, 7, "random") for seed in (1, 2, 3, 4, 5)] + [(seed, 6, 0, "aligned") for seed in (1, 2)]
         + [(3, 4, 7, "notched")])


def assert_pieces_cover_shapely_regions(meshes, results, spacing=0.0):
    """`spacing`: the distance between neighbouring stored coordinates, in the printed units. A
    crossing node is stored to the nearest of them, which moves a region's boundary by up to half
    of it: the areas may differ by that times the boundary's length, besides 1e-9 relative."""
    assert all(Polygon(p).is_valid for m in meshes.values() for p in m), "the probe's meshes must be valid"
    for op, (region1, region2) in expected_regions(meshes).items():
        cells = results[op]
        for family, region in ((1, region1), (2, region2)):
            pieces = [c["points"] for c in cells if c["family"] == family]
            if region is None:
                assert not pieces, (op, "pieces of a mesh this operation does not keep")
                continue
            for points in pieces:
                assert signed_area(points) > 0, (op, family, "piece not counter-clockwise", points)
            total = sum(signed_area(p) for p in pieces)
            rounding = 0.5 * spacing * region.length
            assert total == pytest.approx(region.area, rel=1e-9, abs=rounding), (op, family)
            # No two pieces overlap: their union is as large as their sum.
            covered = unary_union([Polygon(p).buffer(0) for p in pieces]) if pieces else None
            if covered is not None:
                assert covered.area == pytest.approx(total, rel=1e-9, abs=rounding), (op, family, "overlapping pieces")
                assert covered.symmetric_difference(region).area <= 1e-9 * max(region.area, 1e-300) + 2 * rounding, \
                    (op, family)


@pytest.mark.parametrize("seed,n1,n2,mode", CASES)
def test_pieces_cover_shapely_boolean_regions(seed, n1, n2, mode):
    meshes, results, _ = run_probe(seed, n1, n2, mode)
    assert_pieces_cover_shapely_regions(meshes, results)


PLACEMENTS = [(offset, k) for offset in (0.0, 1e3, 1e6, 5e6, 1e8) for k in (-45, -40, -30, -20, 0, 20)]


@pytest.mark.parametrize("offset,log2_scale", PLACEMENTS)
@pytest.mark.parametrize("seed,n1,n2,mode", [(1, 9, 7, "random"), (2, 6, 0, "aligned"), (3, 4, 7, "notched")])
def test_pieces_are_the_same_wherever_the_meshes_lie(seed, n1, n2, mode, offset, log2_scale):
    meshes, results, sizes = run_probe(seed, n1, n2, mode, offset, log2_scale)
    # Stored coordinates lie within 2 of the offset (in the printed units); scaling is exact.
    assert_pieces_cover_shapely_regions(meshes, results, spacing=float(np.spacing(offset + 2.0)))
    assert sizes == run_probe(seed, n1, n2, mode)[2]
