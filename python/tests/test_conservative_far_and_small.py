"""The three-dimensional conservative transfer wherever the mesh lies and whatever its unit.

Boxes are placed near the origin at unit size, in projected coordinates (eastings near 5e5,
northings near 5e6, or further out) and at micrometre to sub-nanometre sizes, always through
stored floats: the exact overlap of two boxes is the product of the overlaps of their stored
intervals, in fractions. Parallel faces a small distance d apart are apart, not one plane: two
boxes d apart in z overlap by 1 - d of their volume, which face planes taken as one would turn
into a whole box.
"""
from fractions import Fraction

import numpy as np
import pytest

import velkranpy

u64 = np.uint64

# The corners of a box in HEX8 order, as (x, y, z) picks of (lo, hi).
CORNERS = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]

# (name, scale, offset): stored coordinates are float(x * scale + offset) for the unit-size x.
FRAMES = [
    ("origin", 1.0, (0.0, 0.0, 0.0)),
    ("at 2^27", 1.0, (2.0**27, 2.0**27, 2.0**27)),
    ("at 5e6", 1.0, (5e6, 5e6, 5e6)),
    ("at 1e8", 1.0, (1e8, 1e8, 1e8)),
    ("metre cells at UTM", 1.0, (512_345.0, 5_234_567.0, 250.0)),
    ("centimetre cells at UTM", 2.0**-7, (512_345.0, 5_234_567.0, 250.0)),
    ("2^-20 across", 2.0**-20, (0.0, 0.0, 0.0)),
    ("2^-45 across", 2.0**-45, (0.0, 0.0, 0.0)),
    ("2^20 across", 2.0**20, (0.0, 0.0, 0.0)),
    ("2^-166 (about 1e-50) across", 2.0**-166, (0.0, 0.0, 0.0)),  # volumes near 1e-150, still normal
]


def boxes_mesh(boxes, scale, offset):
    """One HEX8 per box ((lo, hi) at unit size), placed in the frame; returns the mesh and the
    boxes as stored, in fractions."""
    xyz, stored = [], []
    for lo, hi in boxes:
        corners = [[lo[a] * scale + offset[a], hi[a] * scale + offset[a]] for a in range(3)]
        stored.append([(Fraction(c[0]), Fraction(c[1])) for c in corners])
        xyz += [[corners[a][pick[a]] for a in range(3)] for pick in CORNERS]
    m = velkranpy.UMesh(np.array(xyz, dtype=np.float64))
    m.add_regular_block("HEX8", np.arange(8 * len(boxes), dtype=u64).reshape(-1, 8))
    return m, stored


def exact_overlap(a, b):
    v = Fraction(1)
    for (alo, ahi), (blo, bhi) in zip(a, b):
        v *= max(Fraction(0), min(ahi, bhi) - max(alo, blo))
    return v


def extensive_row_sums(source, target):
    """Per target cell, the sum of its overlaps (a source field of ones, taken as extensive)."""
    source.set_field("one", {"HEX8": np.ones(source.num_elements())})
    return velkranpy.transfer.ConservativeP0(source, target).eval("one", extensive=True)["HEX8"]


@pytest.mark.parametrize("name, scale, offset", FRAMES, ids=[f[0] for f in FRAMES])
@pytest.mark.parametrize("shift", [(0.5, 0, 0), (0.5, 0.5, 0.5), (0, 0, 1e-9), (0, 0, 1e-7), (0, 0, 3e-5), (0, 0, 1e-3), (0, 0, -1e-6)],
                         ids=["half in x", "half in every axis", "1e-9 in z", "1e-7 in z", "3e-5 in z", "1e-3 in z", "-1e-6 in z"])
def test_two_boxes_overlap_by_their_exact_overlap(name, scale, offset, shift):
    unit = ((0.0, 0.0, 0.0), (1.0, 1.0, 1.0))
    moved = (shift, tuple(1.0 + s for s in shift))
    target, t = boxes_mesh([unit], scale, offset)
    source, s = boxes_mesh([moved], scale, offset)
    exact = exact_overlap(t[0], s[0])  # the whole box where the stored floats cannot tell d from 0
    assert exact > 0
    got = extensive_row_sums(source, target)[0]
    assert abs(Fraction(got) - exact) <= Fraction(1e-12) * exact, (got, float(exact))
    back = extensive_row_sums(target, source)[0]
    assert abs(Fraction(back) - exact) <= Fraction(1e-12) * exact, (back, float(exact))


@pytest.mark.parametrize("name, scale, offset", FRAMES, ids=[f[0] for f in FRAMES])
def test_grids_with_inner_planes_apart_keep_constants_and_totals(name, scale, offset):
    """Two 4 x 4 x 4 grids of boxes over the same cube whose inner planes differ by 3e-5: every
    target cell takes exactly its own volume from the source cells, and every source cell gives
    exactly its own."""
    planes = [0.0, 0.25, 0.5, 0.75, 1.0]
    shifted = [0.0] + [p + 3e-5 for p in planes[1:-1]] + [1.0]

    def grid(cuts):
        return [((cuts[i], cuts[j], cuts[k]), (cuts[i + 1], cuts[j + 1], cuts[k + 1]))
                for k in range(4) for j in range(4) for i in range(4)]

    source, s = boxes_mesh(grid(planes), scale, offset)
    target, t = boxes_mesh(grid(shifted), scale, offset)
    into_target = extensive_row_sums(source, target)
    into_source = extensive_row_sums(target, source)
    for sums, cells in ((into_target, t), (into_source, s)):
        for got, cell in zip(sums, cells):
            volume = exact_overlap(cell, cell)
            assert abs(Fraction(got) - volume) <= Fraction(1e-12) * volume, (got, float(volume))
    # A constant comes back as itself.
    source.set_field("c", {"HEX8": np.full(64, 3.0)})
    np.testing.assert_allclose(velkranpy.transfer.ConservativeP0(source, target).eval("c")["HEX8"], 3.0,
                               rtol=1e-12, atol=0)
