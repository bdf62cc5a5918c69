"""The three-dimensional conservative transfer against exact overlaps of tetrahedra.

The overlap of two tetrahedra is the polytope of their eight half-spaces; with the stored floats
turned into fractions its corners, its faces and its volume are exact. Pairs whose faces nearly lie
on one plane are where rounding decides: a face of one tetrahedron on a face plane of the other
but for one corner a distance d off it, for d from 0 to the cells' size, near the origin and in
projected coordinates, turned or not. Each weight must be the exact overlap to 1e-12 of the
smaller tetrahedron's volume, whichever of the two is the source.
"""
import itertools
import math
import random
from fractions import Fraction

import numpy as np
import pytest

import velkranpy


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def exact_points(tet):
    return [tuple(Fraction(c) for c in p) for p in tet]


def half_spaces(tet):
    """(n, o) with n.x <= o inside, one per face."""
    p = exact_points(tet)
    out = []
    for i, j, k, opposite in ((0, 1, 2, 3), (0, 1, 3, 2), (0, 2, 3, 1), (1, 2, 3, 0)):
        n = cross(sub(p[j], p[i]), sub(p[k], p[i]))
        if dot(n, sub(p[opposite], p[i])) > 0:
            n = (-n[0], -n[1], -n[2])
        out.append((n, dot(n, p[i])))
    return out


def solve(rows, rhs):
    """Cramer's rule; None for a singular system."""
    det = dot(rows[0], cross(rows[1], rows[2]))
    if det == 0:
        return None

    def replaced(k):
        m = [list(r) for r in rows]
        for r in range(3):
            m[r][k] = rhs[r]
        return dot(m[0], cross(m[1], m[2]))

    return tuple(replaced(k) / det for k in range(3))


def hull_2d(points):
    """Andrew's monotone chain: the corners of the convex hull, counter-clockwise."""
    points = sorted(set(points))
    if len(points) < 3:
        return points

    def turn(o, a, b):
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])

    lower, upper = [], []
    for p in points:
        while len(lower) >= 2 and turn(lower[-2], lower[-1], p) <= 0:
            lower.pop()
        lower.append(p)
    for p in reversed(points):
        while len(upper) >= 2 and turn(upper[-2], upper[-1], p) <= 0:
            upper.pop()
        upper.append(p)
    return lower[:-1] + upper[:-1]


def polytope_volume(spaces):
    """The exact volume of {x : n.x <= o for all (n, o)}, bounded: its corners are the points
    where three planes meet inside all half-spaces; each face (counted once, however many planes
    carry it) is ordered by its hull in a coordinate plane and coned to the corners' mean."""
    corners = set()
    for a, b, c in itertools.combinations(spaces, 3):
        x = solve([a[0], b[0], c[0]], [a[1], b[1], c[1]])
        if x is not None and all(dot(n, x) <= o for n, o in spaces):
            corners.add(x)
    if len(corners) < 4:
        return Fraction(0)
    centre = tuple(sum(c[k] for c in corners) / len(corners) for k in range(3))
    volume, faces = Fraction(0), set()
    for n, o in spaces:
        on = frozenset(c for c in corners if dot(n, c) == o)
        if len(on) < 3 or on in faces:
            continue
        faces.add(on)
        drop = max(range(3), key=lambda k: abs(n[k]))
        keep = [k for k in range(3) if k != drop]
        by_projection = {(c[keep[0]], c[keep[1]]): c for c in on}
        loop = [by_projection[q] for q in hull_2d(list(by_projection))]
        for k in range(1, len(loop) - 1):
            volume += abs(dot(sub(loop[0], centre), cross(sub(loop[k], centre), sub(loop[k + 1], centre))))
    return volume / 6


def exact_overlap(a, b):
    return polytope_volume(half_spaces(a) + half_spaces(b))


def exact_volume(tet):
    p = exact_points(tet)
    return abs(dot(sub(p[1], p[0]), cross(sub(p[2], p[0]), sub(p[3], p[0])))) / 6


def one_tet(points):
    m = velkranpy.UMesh(np.array(points, dtype=np.float64))
    m.add_regular_block("TET4", np.arange(4, dtype=np.uint64).reshape(1, 4))
    return m


def weight(source, target):
    """The overlap the operator gives (a source field of ones, taken as extensive)."""
    s = one_tet(source)
    s.set_field("one", {"TET4": np.ones(1)})
    return velkranpy.transfer.ConservativeP0(s, one_tet(target)).eval("one", extensive=True)["TET4"][0]


def assert_exact_both_ways(a, b):
    exact = exact_overlap(a, b)
    smaller = min(exact_volume(a), exact_volume(b))
    for source, target in ((a, b), (b, a)):
        got = weight(source, target)
        assert abs(Fraction(got) - exact) <= Fraction(1e-12) * smaller, (got, float(exact), float(smaller))


LITERAL = [
    pytest.param([[0.0, 0.0, 0.0], [4.0891299545844415, 0.0, 0.7652793891795318],
                  [-0.37756711344440685, 0.0, 4.684903201257071], [2.3334525154130987, 4.788824687281959, 2.6204408200241267]],
                 [[1.0779501503474147, -1.2138584053261724e-13, 0.7480846246031048], [0.0, 0.0, 0.0],
                  [1.0511341979249262, 0.0, 0.08399073547899316], [1.1241912393480866, 1.1680095355535494, 0.46897488748209615]],
                 id="a corner 1.2e-13 below the plane"),
    pytest.param([[4.398706077365205, -58.772337158210576, 0.0], [0.0, -62.0, 10.0],
                  [0.5082441930426285, -56.68419896438718, 10.0], [0.0, -62.0, 0.0]],
                 [[2.1993530355393887, -60.386168581433594, 6.666666666666666], [0.0, -62.0, 10.0],
                  [0.1459500517230481, -59.60466772224754, 10.0], [0.0, -62.0, 6.666666666666666]],
                 id="cells of two meshes of one domain"),
]


@pytest.mark.parametrize("a, b", LITERAL)
def test_literal_pairs_overlap_exactly(a, b):
    assert_exact_both_ways(a, b)


def turn(axis, angle):
    x, y, z = (c / math.sqrt(sum(c * c for c in axis)) for c in axis)
    c, s = math.cos(angle), math.sin(angle)
    t = 1 - c
    return [[c + x * x * t, x * y * t - z * s, x * z * t + y * s],
            [y * x * t + z * s, c + y * y * t, y * z * t - x * s],
            [z * x * t - y * s, z * y * t + x * s, c + z * z * t]]


TURN = turn((0.3, 0.5, 0.8), 0.7)


def placed(tet, turned, offset):
    out = []
    for p in tet:
        if turned:
            p = [sum(TURN[i][k] * p[k] for k in range(3)) for i in range(3)]
        out.append([p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]])
    return out


def nearly_coplanar_pair(rng, d):
    """A about 4 across with its face (A0, A1, A2) on y = 0; B about 3 across sharing the corner
    A0, its face (B0, B1, B2) on y = 0 but for B0, d above or below it, and B3 on either side."""
    a = [[0.0, 0.0, 0.0], [rng.uniform(3, 4.5), 0.0, rng.uniform(-0.5, 1)], [rng.uniform(-0.5, 0.5), 0.0, rng.uniform(3, 4.5)],
         [rng.uniform(1, 2.5), rng.uniform(3, 4.5), rng.uniform(1, 2.5)]]
    s = 3 * rng.uniform(0.5, 1)
    b = [[rng.uniform(0.5, 1.5) * s, d * rng.choice([-1, 1]), rng.uniform(0.3, 1) * s], [0.0, 0.0, 0.0],
         [rng.uniform(0.5, 1.5) * s, 0.0, rng.uniform(0, 0.3) * s],
         [rng.uniform(0.5, 1.5) * s, rng.uniform(1, 2) * s * rng.choice([-1, 1]), rng.uniform(0.3, 1) * s]]
    return a, b


PLACEMENTS = [(False, (0.0, 0.0, 0.0)), (True, (0.0, 0.0, 0.0)), (False, (5e5, 5e6, 0.0)), (True, (5e5, 5e6, 0.0))]


@pytest.mark.parametrize("d", [0.0, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-3, 1.0])
def test_faces_a_hair_off_one_plane_overlap_exactly(d):
    rng = random.Random(f"nearly coplanar {d}")
    for _ in range(3):
        a, b = nearly_coplanar_pair(rng, d)
        for turned, offset in PLACEMENTS:
            assert_exact_both_ways(placed(a, turned, offset), placed(b, turned, offset))
