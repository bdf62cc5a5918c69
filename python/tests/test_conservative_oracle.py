"""Conservative P0 weights against shapely.

The Python module has no transfer classes yet, so the core's `conservative_probe` builds the
operator between seeded random meshes of triangles and quadrangles (some clockwise, some not
convex) and prints every cell and row; each weight must be the area that shapely gives for the
intersection of the two cells, to 1e-12 of the target cell's area, and every pair that shapely
sees overlapping must have its entry.
"""

import json
import subprocess

import pytest

shapely = pytest.importorskip("shapely")
from core_probe import probe_path  # noqa: E402
from shapely.geometry import Polygon  # noqa: E402
from shapely.strtree import STRtree  # noqa: E402


PROBE = probe_path("conservative_probe", "VELKRAN_CONSERVATIVE_PROBE")
pytestmark = pytest.mark.skipif(
    PROBE is None,
    reason="conservative_probe not built (build the core tests, or set VELKRAN_CONSERVATIVE_PROBE)",
)


def run_probe(seed, n_source, n_target):
    out = subprocess.run([str(PROBE), str(seed), str(n_source), str(n_target)], check=True,
                         capture_output=True, text=True, timeout=60).stdout
    sources, targets = {}, []
    for line in out.splitlines():
        cell = json.loads(line)
        if cell["mesh"] == "source":
            sources[cell["number"]] = Polygon(cell["points"])
        else:
            targets.append(cell)
    return sources, targets


@pytest.mark.parametrize("seed", [1, 2, 3, 4, 5])
def test_weights_are_shapely_intersection_areas(seed):
    sources, targets = run_probe(seed, 11, 8)
    numbers = sorted(n for n, p in sources.items() if p.is_valid)
    tree = STRtree([sources[n] for n in numbers])
    checked_rows = non_convex_rows = 0
    for t in targets:
        target = Polygon(t["points"])
        if not target.is_valid:
            continue  # a quadrangle folded over itself has no area to compare
        checked_rows += 1
        non_convex_rows += not target.equals(target.convex_hull)
        tolerance = 1e-12 * target.area
        assert t["measure"] == pytest.approx(target.area, rel=1e-12, abs=0)
        entries = dict(t["entries"])
        assert len(entries) == len(t["entries"]), "a source cell listed twice in one row"
        expected = {}
        for k in tree.query(target):
            area = target.intersection(sources[numbers[k]]).area
            if area > tolerance:
                expected[numbers[k]] = area
        for number, weight in entries.items():
            if not sources[number].is_valid:
                continue
            area = expected.pop(number, None)
            if area is None:
                area = target.intersection(sources[number]).area
            assert abs(weight - area) <= tolerance, (t["type"], t["index"], number, weight, area)
        assert not expected, (t["type"], t["index"], "missing entries", expected)
    assert checked_rows > 0
    assert non_convex_rows > 0, "no non-convex target cell: the random meshes should produce some"
