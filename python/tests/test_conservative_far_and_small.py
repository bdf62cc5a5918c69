"""The three-dimensional conservative transfer wherever the mesh lies, whatever its unit, and
between cells of very different sizes.

Boxes are placed near the origin at unit size, in projected coordinates (eastings near 5e5,
northings near 5e6, or further out) and at micrometre to sub-nanometre sizes, always through
stored floats: the exact overlap of two boxes is the product of the overlaps of their stored
intervals, in fractions. Parallel faces a small distance d apart are apart, not one plane: two
boxes d apart in z overlap by 1 - d of their volume, which face planes taken as one would turn
into a whole box.

Small cells among large ones keep what they hold: a source 2^-10 to 2^-30 of a unit target gives
away its whole amount, a tiny target across the face two large sources share takes its whole
volume from them, and a tiny cell over a node that lies on a face of a large cell without being
one of its nodes (a hanging node, as where an octree steps) is split into parts that add up to it.
Two cells that overlap in a slab thinner than their faces' coincidence get an entry or none the
same way whichever of them is the source. Two gmsh meshes of one domain, in projected coordinates, cover each other's
cells once.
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


# --- cells of very different sizes ---------------------------------------------------------------

def turn(axis, angle):
    x, y, z = axis / np.linalg.norm(axis)
    c, s = np.cos(angle), np.sin(angle)
    t = 1 - c
    return np.array([[c + x * x * t, x * y * t - z * s, x * z * t + y * s],
                     [y * x * t + z * s, c + y * y * t, y * z * t - x * s],
                     [z * x * t - y * s, z * y * t + x * s, c + z * z * t]])


TURN = turn(np.array([0.3, 0.5, 0.8]), 0.7)


def turned_unit_grid(offset):
    """2 x 2 x 2 unit HEX8, turned and moved by `offset`: their faces are planar to the rounding of
    the coordinates, which far out sends them to the fan tetrahedra."""
    def node(i, j, k):
        return (k * 3 + j) * 3 + i

    xyz = np.array([[i, j, k] for k in range(3) for j in range(3) for i in range(3)], dtype=np.float64) @ TURN.T + offset
    cells = [[node(i, j, k), node(i + 1, j, k), node(i + 1, j + 1, k), node(i, j + 1, k),
              node(i, j, k + 1), node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)]
             for k in range(2) for j in range(2) for i in range(2)]
    m = velkranpy.UMesh(xyz)
    m.add_regular_block("HEX8", np.array(cells, dtype=u64))
    return m


def tet_mesh(corners):
    """TET4 cells of four corners each, turned to positive volume."""
    xyz = []
    for c in corners:
        c = np.array(c, dtype=np.float64)
        if np.dot(c[1] - c[0], np.cross(c[2] - c[0], c[3] - c[0])) < 0:
            c = c[[0, 2, 1, 3]]
        xyz.extend(c)
    m = velkranpy.UMesh(np.array(xyz))
    m.add_regular_block("TET4", np.arange(len(xyz), dtype=u64).reshape(-1, 4))
    return m


def small_tet(centre, w, rng, offset):
    """Four corners within w of the centre, in the turned grid's frame."""
    return (np.asarray(centre) + w * (rng.random((4, 3)) - 0.5)) @ TURN.T + offset


# Near the origin down to 2^-30; in projected coordinates, where one unit in the last place is
# 2^-30, down to cells 256 units across.
SIZES = [(offset, k) for offset in ("origin", "projected") for k in (10, 14, 18, 22, 26, 30) if offset == "origin" or k <= 22]
OFFSETS = {"origin": np.zeros(3), "projected": np.array([512_345.0, 5_123_456.0, 250.0])}


@pytest.mark.parametrize("offset, k", SIZES)
@pytest.mark.parametrize("centre", [(0.3, 0.4, 0.5), (1.0, 0.4, 0.5), (1.0, 1.0, 0.5), (1.0, 1.0, 1.0)],
                         ids=["inside a cell", "across a face", "across an edge", "at a corner"])
def test_small_sources_keep_their_amount_in_a_unit_target(centre, offset, k):
    """A TET4 2^-k across keeps its whole amount (its volume, times a density of one) among unit
    target cells, wherever it lies among them: overlaps are dropped only below 1e-16 of the smaller
    cell, and a source cut by the faces the targets share is cut the same way by each, whether
    the targets are convex cells or, far out, fan tetrahedra."""
    rng = np.random.default_rng(k)
    source = tet_mesh([small_tet(centre, 2.0**-k, rng, OFFSETS[offset]) for _ in range(3)])
    volumes = source.measure()["TET4"]
    for c in range(3):
        source.set_field(f"only {c}", {"TET4": (np.arange(3) == c).astype(np.float64)})
    op = velkranpy.transfer.ConservativeP0(source, turned_unit_grid(OFFSETS[offset]))
    for c in range(3):
        amount = op.eval(f"only {c}", extensive=True)["HEX8"].sum()
        assert abs(amount - volumes[c]) <= 1e-12 * volumes[c], (c, amount, volumes[c])


@pytest.mark.parametrize("offset, w", [((0.0, 0.0, 0.0), 1e-9), ((512_345.0, 5_123_456.0, 250.0), 1e-3)],
                         ids=["1e-9 across near the origin", "1e-3 across in projected coordinates"])
def test_large_sources_give_their_value_to_a_small_target_across_their_face(offset, w):
    """Two TET4 2000 across share a face; small targets straddle it (half and half, or all but a
    hair on one side: 1e-3 of their thickness, or 5e-12 absolute), touch it or lie beside it. The
    two sources cut each target by one plane, turned over, so a constant comes back to 1e-12 and
    the extensive total is the target's volume."""
    offset = np.array(offset)
    big = 2000.0 * np.array([[0.1, 0.3, -0.9], [-0.3, -0.2, -0.013], [1.031, -0.2, 0.3], [0.2, 0.917, -0.1], [0.4, 0.3, 1.1]]) @ TURN.T
    sources = tet_mesh([big[[0, 1, 2, 3]] + offset, big[[4, 1, 3, 2]] + offset])
    normal = np.cross(big[2] - big[1], big[3] - big[1])
    normal /= np.linalg.norm(normal)
    on = 0.37 * big[1] + 0.29 * big[2] + 0.34 * big[3]
    rng = np.random.default_rng(5)
    targets = []
    # (part of its thickness, length) of each target beyond the face
    for part, length in ((0.5, 0), (1e-3, 0), (1 - 1e-3, 0), (0, 5e-12), (0, 0), (1, 0), (-0.5, 0), (1.5, 0)):
        shape = w * (rng.random((4, 3)) - 0.5)
        height = shape @ normal
        beyond = part * (height.max() - height.min()) + length
        targets.append(on + offset + shape - (height.max() - beyond) * normal)
    target = tet_mesh(targets)
    sources.set_field("c", {"TET4": np.array([3.0, 3.0])})
    op = velkranpy.transfer.ConservativeP0(sources, target)
    np.testing.assert_allclose(op.eval("c")["TET4"], 3.0, rtol=1e-12, atol=0)
    sources.set_field("one", {"TET4": np.ones(2)})
    np.testing.assert_allclose(op.eval("one", extensive=True)["TET4"], target.measure()["TET4"], rtol=1e-12, atol=0)


# --- a small cell over a hanging node -------------------------------------------------------------

def rotation(about_z, about_y, about_x):
    """Turned about z, then y, then x."""
    cz, sz, cy, sy, cx, sx = (f(a) for a in (about_z, about_y, about_x) for f in (np.cos, np.sin))
    rz = np.array([[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]])
    ry = np.array([[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]])
    rx = np.array([[1, 0, 0], [0, cx, -sx], [0, sx, cx]])
    return rx @ ry @ rz


# A HEX8 as six TET4 around its diagonal from corner 0 to corner 6.
HEX_TETS = [(0, 1, 2, 6), (0, 2, 3, 6), (0, 3, 7, 6), (0, 7, 4, 6), (0, 4, 5, 6), (0, 5, 1, 6)]


def turned_boxes(boxes, r, split=()):
    """One HEX8 per box (lo, hi), or six TET4 for the boxes whose numbers `split` lists, nodes
    shared where boxes share corners, all turned by r (each coordinate a plain sum of products, so
    that turned corners opposite about the origin stay opposite to the bit); returns the mesh and
    its points."""
    index, points, cells, tets = {}, [], [], []
    for b, (lo, hi) in enumerate(boxes):
        cell = []
        for pick in CORNERS:
            p = tuple((lo, hi)[pick[a]][a] for a in range(3))
            if p not in index:
                index[p] = len(points)
                points.append(tuple(r[i][0] * p[0] + r[i][1] * p[1] + r[i][2] * p[2] for i in range(3)))
            cell.append(index[p])
        if b in split:
            tets.extend([cell[i] for i in t] for t in HEX_TETS)
        else:
            cells.append(cell)
    m = velkranpy.UMesh(np.array(points, dtype=np.float64))
    if cells:
        m.add_regular_block("HEX8", np.array(cells, dtype=u64))
    if tets:
        m.add_regular_block("TET4", np.array(tets, dtype=u64))
    return m, points


def exact_hex_volume(points):
    """The volume the HEX8's faces bound, each face split at its first corner, in fractions."""
    p = [tuple(Fraction(c) for c in q) for q in points]
    v = Fraction(0)
    for face in ((0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)):
        a = p[face[0]]
        for b, c in ((p[face[1]], p[face[2]]), (p[face[2]], p[face[3]])):
            v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])
    return abs(v) / 6


MESH_TURN = rotation(0.5, 0.3, 0.2)
OCTREE_STEP = [((x, y, 0), (x + 1, y + 1, 1)) for x in (-1, 0) for y in (-1, 0)] + [((-1, -1, -1), (1, 1, 0))]
SHARED_CORNER = [((x, y, z), (x + 1, y + 1, z + 1)) for x in (-1, 0) for y in (-1, 0) for z in (-1, 0)]


@pytest.mark.parametrize("large, split", [(OCTREE_STEP, ()), (SHARED_CORNER, ()), (OCTREE_STEP, (1, 2, 4)), (SHARED_CORNER, (1, 2, 4, 7))],
                         ids=["octree step", "shared corner", "octree step of HEX8 and TET4", "corner of HEX8 and TET4"])
@pytest.mark.parametrize("s", [3e-3, 1e-3, 1e-6, 1e-9, 1e-12])
@pytest.mark.parametrize("role", ["source", "target"])
def test_a_small_cell_over_a_hanging_node_is_split_into_parts_that_add_up(large, split, s, role):
    """Four unit HEX8 over one 2 x 2 x 1 HEX8, so that the centre of its top face is a node of the
    four only, all turned; and eight unit HEX8 around one node; each also with some cells split
    into six TET4. A cube s across, turned another way, centred on that node: the large cell's
    face is carried into the cube's frame from corners 1.4 away, the small cells' faces from the
    node, and the parts add up to the cube to its own rounding, for every s; carried from its
    corners in doubles, the large face would leave 2e-5 of it at 1e-12."""
    mesh, _ = turned_boxes(large, MESH_TURN, split)
    cube, points = turned_boxes([((-s / 2,) * 3, (s / 2,) * 3)], rotation(0.4, 0.7, 0.1))
    if role == "source":
        cube.set_field("one", {"HEX8": np.ones(1)})
        out = velkranpy.transfer.ConservativeP0(cube, mesh).eval("one", extensive=True)
        parts = np.concatenate([out[t] for t in mesh.blocks()])
        if not split:
            assert np.count_nonzero(parts) == len(large)  # the cube does lie in every cell
    else:
        mesh.set_field("one", {t: np.ones(len(b)) for t, b in mesh.blocks().items()})
        parts = velkranpy.transfer.ConservativeP0(mesh, cube).eval("one", extensive=True)["HEX8"]
    exact = exact_hex_volume(points)
    assert abs(sum(Fraction(float(p)) for p in parts) / exact - 1) <= 5e-16


# --- cells listed mirrored ---------------------------------------------------------------------------

def grid_boxes(n, lo, hi):
    h = (hi - lo) / n
    return [((lo + i * h, lo + j * h, lo + k * h), (lo + (i + 1) * h, lo + (j + 1) * h, lo + (k + 1) * h))
            for i in range(n) for j in range(n) for k in range(n)]


FACE_SEPARATOR = np.iinfo(np.uint64).max


def top_face_first(mesh):
    """The HEX8 mesh with every cell listed top face first: every face points inwards."""
    out = velkranpy.UMesh(mesh.coords())
    out.add_regular_block("HEX8", np.ascontiguousarray(mesh.blocks()["HEX8"][:, [4, 5, 6, 7, 0, 1, 2, 3]]))
    return out


def faces_reversed(phed):
    """The PHED mesh with every face listed the other way round from its first node."""
    conn, ends = phed.blocks()["PHED"]
    rows, begin = [], 0
    for end in ends:
        row = [int(v) for v in conn[begin:end]] + [int(FACE_SEPARATOR)]
        begin = end
        faces, face = [], []
        for v in row:
            if v == FACE_SEPARATOR:
                faces.append(face[:1] + face[1:][::-1])
                face = []
            else:
                face.append(v)
        rows.append([v for f in faces for v in f + [int(FACE_SEPARATOR)]][:-1])
    out = velkranpy.UMesh(phed.coords())
    out.add_poly_block("PHED", np.array([v for r in rows for v in r], u64), np.cumsum([len(r) for r in rows]).astype(u64))
    return out


@pytest.mark.parametrize("kind", ["HEX8", "PHED"])
def test_cells_listed_mirrored_overlap_as_their_outward_twins(kind):
    """A turned 4 x 4 x 4 grid whose cells are listed with every face pointing inwards (HEX8 top face
    first, PHED faces reversed) gives, as source, the very operator of the grid listed outwards onto
    a 9 x 9 x 9 grid turned another way; as target, the very weights."""
    source, _ = turned_boxes(grid_boxes(4, 0.0, 1.0), MESH_TURN)
    target, _ = turned_boxes(grid_boxes(9, 0.05, 0.95), rotation(0.1, 0.2, 0.3))
    if kind == "HEX8":
        mirrored = top_face_first(source)
    else:
        source = source.polyze()
        mirrored = faces_reversed(source)
    ConservativeP0 = velkranpy.transfer.ConservativeP0
    assert str(ConservativeP0(mirrored, target)) == str(ConservativeP0(source, target))
    weights = lambda op: str(op).split("weights")[1:]
    assert weights(ConservativeP0(target, mirrored)) == weights(ConservativeP0(target, source))


# --- slabs at the faces' coincidence ---------------------------------------------------------------

def warped_unit_cube(x):
    """The unit cube from x along x with one top corner raised by 1e-2: its top face is not planar,
    so it overlaps through the signed tetrahedra of its faces' fans."""
    m, _ = boxes_mesh([((0, 0, 0), (1, 1, 1))], 1.0, (x, 0.0, 0.0))
    xyz = m.coords().copy()
    xyz[6, 2] += 1e-2
    warped = velkranpy.UMesh(xyz)
    warped.add_regular_block("HEX8", np.arange(8, dtype=u64).reshape(1, 8))
    return warped


@pytest.mark.parametrize("warped", [False, True], ids=["cubes", "warped cubes"])
def test_a_slab_at_the_faces_coincidence_gets_an_entry_either_way_or_none(warped):
    """Two unit cubes overlapping in a slab k x 2^-52 thick: up to 4 such roundings no entry, from 9
    on the slab exactly, and between the two, whatever the cells make of it, the same whichever
    cube is the source."""
    for k in range(1, 17):
        d = k * 2.0**-52
        if warped:
            a, b = warped_unit_cube(0.0), warped_unit_cube(1 - d)
        else:
            a, b = boxes_mesh([((0, 0, 0), (1, 1, 1))], 1.0, (0.0, 0.0, 0.0))[0], boxes_mesh([((0, 0, 0), (1, 1, 1))], 1.0, (1 - d, 0.0, 0.0))[0]
        a_to_b, b_to_a = extensive_row_sums(a, b)[0], extensive_row_sums(b, a)[0]
        assert (a_to_b > 0) == (b_to_a > 0), k
        if k <= 4:
            assert a_to_b == 0, k
        if k >= 9:
            assert a_to_b == pytest.approx(d, rel=1e-12) and b_to_a == pytest.approx(d, rel=1e-12), k


@pytest.mark.parametrize("side, order", [("top", [0, 1, 2, 3, 4, 5, 6, 7]), ("bottom", [6, 7, 4, 5, 2, 3, 0, 1]),
                                         ("bottom", [1, 2, 3, 0, 5, 6, 7, 4])],
                         ids=["top", "bottom, listed from its top", "bottom, listed from its second node"])
def test_a_thin_cell_loses_no_more_than_the_slab_at_the_faces_coincidence(side, order):
    """A cell 2^-30 thick and a unit cube whose face runs through it, overlapping in a slab k x 2^-52
    thick (k in quarters): a slab up to 8 x 2^-52 thick may be taken for the face itself and lost,
    at most 1.8e-6 of the thin cell, and the same whichever cell is the source; from there on the
    slab is kept."""
    t = 2.0**-30
    thin = boxes_mesh([((0, 0, 0), (1, 1, t))], 1.0, (0.0, 0.0, 0.0))[0]
    relisted = velkranpy.UMesh(thin.coords())
    relisted.add_regular_block("HEX8", np.array([order], dtype=u64))
    for quarters in range(1, 65):
        d = quarters / 4 * 2.0**-52
        lo = t - d if side == "top" else d - 1
        cube, stored = boxes_mesh([((0, 0, lo), (1, 1, lo + 1))], 1.0, (0.0, 0.0, 0.0))
        z_lo, z_hi = stored[0][2]
        slab = min(z_hi, Fraction(t)) - max(z_lo, Fraction(0))
        into_cube, into_thin = extensive_row_sums(relisted, cube)[0], extensive_row_sums(cube, relisted)[0]
        assert (into_cube > 0) == (into_thin > 0), quarters
        assert float((slab - Fraction(into_cube)) / Fraction(t)) <= 1.8e-6, quarters
        if slab >= 8 * Fraction(2.0**-52):
            assert into_cube == pytest.approx(float(slab), rel=1e-9), quarters


# --- two meshes of one domain ----------------------------------------------------------------------

def gmsh_tets(build):
    """The TET4 of the model `build(gmsh)` makes, nodes numbered as gmsh lists them."""
    gmsh = pytest.importorskip("gmsh")
    gmsh.initialize()
    try:
        gmsh.option.setNumber("General.Terminal", 0)
        gmsh.option.setNumber("General.NumThreads", 1)
        build(gmsh)
        gmsh.model.mesh.generate(3)
        tags, xyz, _ = gmsh.model.mesh.getNodes()
        number = {t: i for i, t in enumerate(tags)}
        types, _, nodes = gmsh.model.mesh.getElements(3)
        tets = next(n for t, n in zip(types, nodes) if t == 4)
        return xyz.reshape(-1, 3), np.array([number[t] for t in tets], dtype=u64).reshape(-1, 4)
    finally:
        gmsh.finalize()


def lake(size):
    """A lake outline of 40 points, 50 m +- 17 m from its centre, extruded by 10 m."""
    def build(gmsh):
        rng = np.random.default_rng(3)
        radii = 50 + rng.uniform(-17, 17, 40)
        points = [gmsh.model.geo.addPoint(r * np.cos(a), r * np.sin(a), 0, size)
                  for r, a in zip(radii, np.linspace(0, 2 * np.pi, 40, endpoint=False))]
        lines = [gmsh.model.geo.addLine(points[k], points[(k + 1) % 40]) for k in range(40)]
        surface = gmsh.model.geo.addPlaneSurface([gmsh.model.geo.addCurveLoop(lines)])
        gmsh.model.geo.extrude([(2, surface)], 0, 0, 10)
        gmsh.model.geo.synchronize()
    return build


def turned_box(size):
    """A box 3.1 x 2.3 x 1.7 turned by 0.7 about (0.3, 0.5, 0.8)."""
    def build(gmsh):
        box = gmsh.model.occ.addBox(0, 0, 0, 3.1, 2.3, 1.7)
        gmsh.model.occ.rotate([(3, box)], 0, 0, 0, 0.3, 0.5, 0.8, 0.7)
        gmsh.model.occ.synchronize()
        gmsh.option.setNumber("Mesh.MeshSizeMin", size)
        gmsh.option.setNumber("Mesh.MeshSizeMax", size)
    return build


DOMAINS = {"lake": (lake(6.0), lake(15.0)), "turned box": (turned_box(0.35), turned_box(0.8))}


@pytest.mark.parametrize("offset", [(0.0, 0.0, 0.0), (512_345.0, 5_123_456.0, 0.0)], ids=["origin", "projected"])
@pytest.mark.parametrize("domain", DOMAINS)
def test_two_meshes_of_one_domain_cover_each_other(domain, offset):
    """gmsh meshes of one domain at two sizes (a few hundred and a few thousand TET4), moved to
    projected coordinates as a user's stored mesh would be: every cell of either is covered by the
    other once, to 1e-11 above, and below by no more than its boundary nodes' rounding off the
    common walls (1e-8)."""
    meshes = []
    for build in DOMAINS[domain]:
        xyz, tets = gmsh_tets(build)
        m = velkranpy.UMesh(xyz + np.array(offset))
        m.add_regular_block("TET4", tets)
        m.set_field("one", {"TET4": np.ones(len(tets))})
        meshes.append(m)
    fine, coarse = meshes
    assert fine.num_elements() > 2 * coarse.num_elements() > 400
    for source, target in ((fine, coarse), (coarse, fine)):
        covered = velkranpy.transfer.ConservativeP0(source, target).eval("one")["TET4"]
        assert covered.max() <= 1 + 1e-11, covered.max() - 1
        assert covered.min() >= 1 - 1e-8, covered.min() - 1
