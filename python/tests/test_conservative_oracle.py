"""Conservative P0 weights against shapely.

The core's `conservative_probe` builds the operator between seeded random meshes of triangles
and quadrangles (some clockwise, some not convex) and prints every cell and row; each weight must
be the area that shapely gives for the intersection of the two cells, to 1e-12 of the target
cell's area, and every pair that shapely sees overlapping must have its entry. The same meshes
placed far from the origin and scaled by powers of two (the probe stores 2^k (offset + x), prints
every point moved back exactly and every area scaled back) must weigh the same, judged by shapely
on the moved-back cells.

In its "prisms" mode it does the same in three dimensions with prisms over polygons (non-convex
L, U and comb shapes, and boxes): the overlap of two prisms is the area shapely gives for their
bases' intersection times the overlap of their heights.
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


def run_probe(seed, n_source, n_target, offset=0.0, log2_scale=0):
    out = subprocess.run([str(PROBE), str(seed), str(n_source), str(n_target), repr(offset), str(log2_scale)],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    sources, targets = {}, []
    for line in out.splitlines():
        cell = json.loads(line)
        if cell["mesh"] == "source":
            sources[cell["number"]] = Polygon(cell["points"])
        else:
            targets.append(cell)
    return sources, targets


def assert_weights_are_intersection_areas(sources, targets):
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


@pytest.mark.parametrize("seed", [1, 2, 3, 4, 5])
def test_weights_are_shapely_intersection_areas(seed):
    assert_weights_are_intersection_areas(*run_probe(seed, 11, 8))


PLACEMENTS = [(offset, k) for offset in (0.0, 1e3, 1e6, 5e6, 1e8) for k in (-45, -40, -30, -20, 0, 20)
              if (offset, k) != (0.0, 0)]


@pytest.mark.parametrize("offset,log2_scale", PLACEMENTS)
def test_weights_are_the_same_wherever_the_meshes_lie(offset, log2_scale):
    assert_weights_are_intersection_areas(*run_probe(1, 11, 8, offset, log2_scale))


def run_prisms_probe(seed):
    out = subprocess.run([str(PROBE), "prisms", str(seed)], check=True, capture_output=True, text=True,
                         timeout=60).stdout
    cells, rows = {}, {}
    for line in out.splitlines():
        record = json.loads(line)
        if "mesh" in record:
            cells.setdefault(record["mesh"], {})[record["number"]] = (Polygon(record["base"]), record["z"])
        else:
            rows.setdefault(record["operator"], []).append(record)
    return cells, rows


def prism_overlap(a, b):
    (base_a, (a0, a1)), (base_b, (b0, b1)) = a, b
    height = min(a1, b1) - max(a0, b0)
    return base_a.intersection(base_b).area * height if height > 0 else 0.0


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_prism_weights_are_exact_overlaps(seed):
    cells, rows = run_prisms_probe(seed)
    assert all(not base.equals(base.convex_hull) for base, _ in cells["prisms"].values())
    for name in ("prisms->boxes", "boxes->prisms", "prisms->others"):
        sources, targets = (cells[mesh] for mesh in name.split("->"))
        assert len(rows[name]) == len(targets)
        filled = 0
        for row in rows[name]:
            target = targets[row["index"]]
            volume = target[0].area * (target[1][1] - target[1][0])
            assert row["measure"] == pytest.approx(volume, rel=1e-13, abs=0), (name, row["index"])
            entries = dict(row["entries"])
            assert len(entries) == len(row["entries"]), "a source cell listed twice in one row"
            filled += bool(entries)
            for number, source in sources.items():
                weight, expected = entries.pop(number, 0.0), prism_overlap(target, source)
                assert abs(weight - expected) <= 1e-12 * volume, (name, row["index"], number, weight, expected)
            assert not entries, (name, row["index"], "entries for unknown cells", entries)
        assert filled > 0, name
