"""MED files: the layout as h5py sees it, and interchange with meshio and gmsh."""
import json
import os
import threading

import h5py
import meshio
import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error

UMesh = velkranpy.UMesh
FatalCallError = fatal_call_error()
u64 = np.uint64
SEP = np.iinfo(np.uint64).max
STEP = "ENS_MAA/mesh/-0000000000000000001-0000000000000000001"
FIELD_STEP = "0000000000000000000100000000000000000001"


def array(dim, data):
    return {"v": 1, "dim": dim, "data": data}


def record_mesh(tmp_path, coords, blocks):
    """A mesh with families and groups, made from its JSON record."""
    rec = {"coords": array(list(np.shape(coords)), np.ravel(coords).tolist()), "element_blocks": {}}
    for name, (conn, families, groups, fields) in blocks.items():
        conn = np.asarray(conn)
        rec["element_blocks"][name] = {
            "cell_type": name,
            "connectivity": {"Regular": array(list(conn.shape), conn.ravel().tolist())},
            "fields": {k: array(list(np.shape(v)), np.ravel(v).tolist()) for k, v in fields.items()},
            "families": array([len(families)], families),
            "groups": groups,
        }
    path = tmp_path / "record.json"
    path.write_text(json.dumps(rec))
    return UMesh.read(str(path))


def groups_of(mesh):
    """Every group with its members, {name: {type: [element indices]}}."""
    out = {}
    for t, b in json.loads(mesh.to_json())["element_blocks"].items():
        fams = b["families"]["data"]
        for g, numbers in b["groups"].items():
            members = [i for i, f in enumerate(fams) if f in numbers]
            if members:
                out.setdefault(g, {})[t] = members
    return out


def fields_of(mesh):
    """Every field array, {name: {type: array}}."""
    out = {}
    for t, b in json.loads(mesh.to_json())["element_blocks"].items():
        for name, a in b["fields"].items():
            out.setdefault(name, {})[t] = np.array(a["data"], dtype=np.float64).reshape(a["dim"])
    return out


def written(tmp_path, mesh, name="m.med"):
    path = tmp_path / name
    mesh.write(str(path))
    return path


def fixed_string(attrs, name):
    """The bytes of a fixed-length string attribute, after checking its type."""
    t = attrs.get_id(name).get_type()
    assert isinstance(t, h5py.h5t.TypeStringID) and not t.is_variable_str()
    assert t.get_strpad() == h5py.h5t.STR_NULLPAD and t.get_cset() == h5py.h5t.CSET_ASCII
    assert attrs.get_id(name).shape == ()
    return t.get_size(), attrs[name]


def int_attr(attrs, name):
    t = attrs.get_id(name).get_type()
    assert t.get_class() == h5py.h5t.INTEGER and t.get_size() == 8 and t.get_sign() == h5py.h5t.SGN_2
    return int(attrs[name])


# --- layout ---------------------------------------------------------------------------------------


def test_header_mesh_group_and_nodes(tmp_path):
    coords = np.array([[0.0, 0.5], [1.0, 1.5], [2.0, 2.5]])
    m = UMesh(coords)
    m.add_regular_block("TRI3", np.array([[0, 1, 2]], u64))
    with h5py.File(written(tmp_path, m)) as f:
        info = f["INFOS_GENERALES"].attrs
        assert [int_attr(info, k) for k in ("MAJ", "MIN", "REL")] == [3, 0, 0]
        g = f["ENS_MAA/mesh"].attrs
        assert [int_attr(g, k) for k in ("DIM", "ESP", "REP", "SRT", "TYP")] == [2, 2, 0, 1, 0]
        assert fixed_string(g, "UNT") == (1, b"") and fixed_string(g, "UNI") == (1, b"")
        assert fixed_string(g, "DES") == (25, b"Mesh created with velkran")
        size, _ = fixed_string(g, "NOM")
        raw = g.get_id("NOM")
        buf = np.zeros((), dtype=f"S{size}")
        raw.read(buf)
        assert size == 48 and bytes(buf) == b"X" + b" " * 15 + b"Y" + b" " * 15 + b"\0" * 16
        step = f[STEP].attrs
        assert [int_attr(step, k) for k in ("CGT", "NDT", "NOR")] == [1, -1, -1]
        assert step.get_id("PDT").get_type().get_class() == h5py.h5t.FLOAT and step["PDT"] == -1.0
        noe = f[STEP + "/NOE"]
        assert int_attr(noe.attrs, "CGT") == 1 and int_attr(noe.attrs, "CGS") == 1
        assert fixed_string(noe.attrs, "PFL") == (23, b"MED_NO_PROFILE_INTERNAL")
        coo = noe["COO"]
        assert coo.dtype == np.float64 and coo.shape == (6,)
        np.testing.assert_array_equal(coo[()], coords.T.ravel())  # all x, then all y
        assert int_attr(coo.attrs, "NBR") == 3 and int_attr(coo.attrs, "CGT") == 1
        assert list(f[STEP + "/MAI"].attrs) == ["CGT"]
        assert "CHA" not in f and list(f["FAS/mesh"]) == ["FAMILLE_ZERO"]
        assert int_attr(f["FAS/mesh/FAMILLE_ZERO"].attrs, "NUM") == 0
        assert "FAM" not in f[STEP + "/MAI/TR3"]


S = int(SEP)


@pytest.mark.parametrize(
    "etype, rows, datasets",
    [
        ("TRI3", [[0, 1, 2], [2, 1, 3]], {"NOD": [1, 3, 2, 2, 3, 4]}),
        ("TET4", [[0, 1, 2, 3]], {"NOD": [1, 2, 4, 3]}),
        ("HEX8", [list(range(8))], {"NOD": [5, 6, 7, 8, 1, 2, 3, 4]}),
        ("TET10", [list(range(10))], {"NOD": [1, 2, 4, 3, 5, 9, 8, 7, 6, 10]}),
        ("PGON", [[0, 1, 2], [2, 1, 3, 4]], {"NOD": [1, 2, 3, 3, 2, 4, 5], "INN": [1, 4, 8]}),
        ("PHED", [[0, 1, 2, S, 2, 1, 3]], {"NOD": [1, 2, 3, 3, 2, 4], "INN": [1, 4, 7], "IFN": [1, 3]}),
        ("PHED", [[0, 1, 2, S, 2, 1, 3, S]], {"NOD": [1, 2, 3, 3, 2, 4], "INN": [1, 4, 7], "IFN": [1, 3]}),
        ("PHED", [[S, 0, 1, 2, S, S, 2, 1, 3]], {"NOD": [1, 2, 3, 3, 2, 4], "INN": [1, 4, 7], "IFN": [1, 3]}),
    ],
)
def test_block_datasets(tmp_path, etype, rows, datasets):
    m = UMesh(np.arange(30.0).reshape(10, 3))
    if etype in ("PGON", "PHED"):
        m.add_poly_block(etype, np.array(sum(rows, []), u64), np.cumsum([len(r) for r in rows]).astype(u64))
    else:
        m.add_regular_block(etype, np.array(rows, u64))
    name = {"TRI3": "TR3", "TET4": "TE4", "HEX8": "HE8", "TET10": "T10", "PGON": "POG", "PHED": "POE"}[etype]
    geo = {"TRI3": 203, "TET4": 304, "HEX8": 308, "TET10": 310, "PGON": 400, "PHED": 500}[etype]
    with h5py.File(written(tmp_path, m)) as f:
        g = f[f"{STEP}/MAI/{name}"]
        assert [int_attr(g.attrs, k) for k in ("CGT", "CGS", "GEO")] == [1, 1, geo]
        assert fixed_string(g.attrs, "PFL") == (23, b"MED_NO_PROFILE_INTERNAL")
        assert sorted(g) == sorted(datasets)
        for k, values in datasets.items():
            assert g[k].dtype == np.uint64 and g[k].ndim == 1
            np.testing.assert_array_equal(g[k][()], values)
            nbr = len(values) if etype in ("PGON", "PHED") else len(rows)
            assert int_attr(g[k].attrs, "NBR") == nbr
            assert int_attr(g[k].attrs, "CGT") == 1


def test_family_table(tmp_path):
    coords = np.arange(12.0).reshape(6, 2)
    m = record_mesh(
        tmp_path,
        coords,
        {
            "TRI3": ([[0, 1, 2], [1, 3, 2], [2, 3, 4]], [3, 0, 3], {"zeta": [3], "alpha": [3]}, {}),
            "QUAD4": ([[0, 1, 3, 2]], [0], {}, {}),
        },
    )
    with h5py.File(written(tmp_path, m)) as f:
        fam = f[f"{STEP}/MAI/TR3/FAM"]
        assert fam.dtype == np.int64
        np.testing.assert_array_equal(fam[()], [-3, 0, -3])  # element families count downwards
        assert int_attr(fam.attrs, "CGT") == 1 and int_attr(fam.attrs, "NBR") == 3
        np.testing.assert_array_equal(f[f"{STEP}/MAI/QU4/FAM"][()], [0])  # once one block has FAM, every block has
        eleme = f["FAS/mesh/ELEME"]
        assert list(eleme) == ["FAM_3_"]
        assert int_attr(eleme["FAM_3_"].attrs, "NUM") == -3
        gro = eleme["FAM_3_/GRO"]
        assert int_attr(gro.attrs, "NBR") == 2
        nom = gro["NOM"]
        assert nom.dtype == np.dtype(("i1", (80,))) and nom.shape == (2,)  # records of 80 bytes
        assert [bytes(r.astype(np.uint8)) for r in nom[()]] == [b"alpha".ljust(80), b"zeta".ljust(80)]


def test_fields(tmp_path):
    m = UMesh(np.arange(12.0).reshape(6, 2))
    m.add_regular_block("TRI3", np.array([[0, 1, 2], [1, 3, 2], [2, 3, 4], [3, 4, 5]], u64), {"T": np.arange(4.0)})
    m.add_regular_block("QUAD4", np.array([[0, 1, 3, 2]], u64))
    m.set_field("V", {"TRI3": np.arange(12.0).reshape(4, 3), "QUAD4": np.array([[7.0, 8.0, 9.0]])})
    with h5py.File(written(tmp_path, m)) as f:
        t = f["CHA/T"]
        assert int_attr(t.attrs, "TYP") == 6 and int_attr(t.attrs, "NCO") == 1
        assert fixed_string(t.attrs, "MAI") == (8, b"mesh")
        assert fixed_string(t.attrs, "UNI") == (8, b"") and fixed_string(t.attrs, "UNT") == (8, b"")
        assert fixed_string(t.attrs, "NOM") == (16, b"T" + b" " * 15)
        assert list(t) == [FIELD_STEP]
        step = t[FIELD_STEP].attrs
        assert [int_attr(step, k) for k in ("NDT", "NOR", "RDT", "ROR")] == [1, 1, -1, -1] and step["PDT"] == 0.0
        entity = t[FIELD_STEP + "/MAI.TR3"]
        assert fixed_string(entity.attrs, "GAU") == (1, b"")
        assert fixed_string(entity.attrs, "PFL") == (23, b"MED_NO_PROFILE_INTERNAL")
        prof = entity["MED_NO_PROFILE_INTERNAL"]
        assert [int_attr(prof.attrs, k) for k in ("NBR", "NGA")] == [4, 1] and fixed_string(prof.attrs, "GAU") == (1, b"")
        np.testing.assert_array_equal(prof["CO"][()], np.arange(4.0))
        assert int_attr(prof["CO"].attrs, "CGT") == 1

        v = f["CHA/V"]
        assert int_attr(v.attrs, "NCO") == 3
        assert fixed_string(v.attrs, "NOM") == (48, b"".join(n.ljust(16) for n in (b"V1", b"V2", b"V3")))
        assert list(v[FIELD_STEP]) == ["MAI.QU4", "MAI.TR3"]
        co = v[FIELD_STEP + "/MAI.TR3/MED_NO_PROFILE_INTERNAL/CO"][()]
        np.testing.assert_array_equal(co, np.arange(12.0).reshape(4, 3).T.ravel())  # component by component
    back = fields_of(UMesh.read(str(tmp_path / "m.med")))
    np.testing.assert_array_equal(back["V"]["TRI3"], np.arange(12.0).reshape(4, 3))


LONG = "g" * 80
TRIS = [[0, 1, 2], [1, 3, 2]]


@pytest.mark.parametrize(
    "families, groups, expected",
    [
        # Cut to 80 bytes, the two names would come back as one group.
        pytest.param([1, 0], {LONG + "a": [1], LONG + "b": [0]},
                     f'Encode("MED group names hold at most 80 bytes: group \\"{LONG}a\\" has 81")', id="81 bytes"),
        # The reader drops a row's padding and skips a row left empty: "wall " would join "wall".
        pytest.param([1, 2], {"wall": [1], "wall ": [2]},
                     'Encode("MED group names cannot end in a space or a NUL: group \\"wall \\"")', id="ends in a space"),
        pytest.param([1, 2], {"wall": [1], "wall\0": [2]},
                     'Encode("MED group names cannot end in a space or a NUL: group \\"wall\\\\0\\"")', id="ends in a NUL"),
        pytest.param([1, 0], {"": [1]}, 'Encode("MED group names cannot be empty: group \\"\\"")', id="empty"),
        # Too long as UTF-8, and its bytes one per character would read back as UTF-8 ("é" x 27).
        pytest.param([1, 0], {"Ã©" * 27: [1]},
                     f'Encode("MED group names hold at most 80 bytes: group \\"{"Ã©" * 27}\\" has 108")',
                     id="one byte per character is UTF-8"),
        # Too long both ways: a character above U+00FF, or more than 80 characters.
        pytest.param([1, 0], {"€" + "a" * 79: [1]},
                     f'Encode("MED group names hold at most 80 bytes: group \\"€{"a" * 79}\\" has 82")',
                     id="a character above U+00FF"),
        pytest.param([1, 0], {"é" * 81: [1]},
                     f'Encode("MED group names hold at most 80 bytes: group \\"{"é" * 81}\\" has 162")',
                     id="81 characters"),
        pytest.param([0, 2**63 + 1], {},
                     'Encode("MED element family numbers go up to 2^63: the TRI3 block has family 9223372036854775809")',
                     id="family above 2^63"),
        pytest.param([2**64 - 1, 0], {"g": [2**64 - 1]},
                     'Encode("MED element family numbers go up to 2^63: the TRI3 block has family 18446744073709551615")',
                     id="family 2^64 - 1 with a group"),
    ],
)
def test_what_the_file_cannot_hold_is_refused_before_the_file_is_made(tmp_path, families, groups, expected):
    m = record_mesh(tmp_path, np.arange(8.0).reshape(4, 2), {"TRI3": (TRIS, families, groups, {})})
    for name in ["new.med", "old.med"]:
        if name == "old.med":
            (tmp_path / name).write_bytes(b"old")
        with pytest.raises(FatalCallError) as err:
            m.write(str(tmp_path / name))
        assert str(err.value).endswith(": " + expected)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["old.med", "record.json"]
    assert (tmp_path / "old.med").read_bytes() == b"old"


@pytest.mark.parametrize(
    "tri, quad",
    [
        (([2**63, 0], {LONG: [2**63]}), ([0], {})),  # the largest number, the longest name
        # 2^64 - 1 means other groups in the two blocks: the file numbers it afresh.
        (([2**64 - 1, 0], {"g": [2**64 - 1]}), ([2**64 - 1], {"h": [2**64 - 1]})),
    ],
)
def test_families_and_names_at_the_limits_are_written(tmp_path, tri, quad):
    m = record_mesh(tmp_path, np.arange(8.0).reshape(4, 2), {"TRI3": (TRIS, *tri, {}), "QUAD4": ([[0, 1, 3, 2]], *quad, {})})
    assert groups_of(UMesh.read(str(written(tmp_path, m)))) == groups_of(m)


@pytest.mark.parametrize(
    "name, row",
    [
        pytest.param("inlet 1", b"inlet 1", id="inner space"),
        pytest.param("a\0b", b"a\0b", id="inner NUL"),
        pytest.param("  lead", b"  lead", id="leading spaces"),
        pytest.param("é" * 40, ("é" * 40).encode(), id="UTF-8 of 80 bytes"),
        # A name too long as UTF-8 whose characters are all up to U+00FF is written one byte per
        # character, as it was read: a name another tool cut inside "é" at byte 80, and one from a
        # file in a one-byte encoding.
        pytest.param("a" * 79 + "Ã", b"a" * 79 + b"\xc3", id="cut inside a character"),
        pytest.param("äöüß" * 15, ("äöüß" * 15).encode("latin-1"), id="one-byte encoding"),
    ],
)
def test_group_names_come_back_as_written(tmp_path, name, row):
    m = record_mesh(tmp_path, np.arange(8.0).reshape(4, 2), {"TRI3": (TRIS, [1, 2], {name: [1], "other": [2]}, {})})
    path = written(tmp_path, m)
    with h5py.File(path) as f:
        rows = {bytes(r.astype(np.uint8)) for fam in f["FAS/mesh/ELEME"].values() for r in fam["GRO/NOM"][()]}
    assert rows == {row.ljust(80), b"other".ljust(80)}
    assert groups_of(UMesh.read(str(path))) == {name: {"TRI3": [0]}, "other": {"TRI3": [1]}}


def test_blocks_of_other_geometries_are_skipped_with_a_warning(tmp_path, capfd):
    m = UMesh(np.zeros((3, 2)))
    m.add_regular_block("TRI3", np.array([[0, 1, 2]], u64))
    m.groups["g"] = {"TRI3": [0]}
    path = written(tmp_path, m)
    with h5py.File(path, "a") as f:
        mai = f[STEP + "/MAI"]
        mai.copy("TR3", "PE6")  # a block of wedges: its NOD tells how many
        mai["PE6/NOD"].attrs.modify("NBR", np.int64(1292))
        mai.create_group("XX9")  # no block at all: nothing to report
    capfd.readouterr()
    back = UMesh.read(str(path))
    assert capfd.readouterr().err == "warning: unsupported MED element type PE6, 1292 cells skipped\n"
    assert back.to_json() == m.to_json()


# --- meshio ---------------------------------------------------------------------------------------

# Types both sides know, with MED's node order relative to ours.
SHARED = {
    "VERTEX": ("vertex", 1, None),
    "SEG2": ("line", 2, None),
    "SEG3": ("line3", 3, None),
    "TRI3": ("triangle", 3, None),
    "TRI6": ("triangle6", 6, None),
    "QUAD4": ("quad", 4, None),
    "QUAD8": ("quad8", 8, None),
    "TET4": ("tetra", 4, [0, 1, 3, 2]),
    "TET10": ("tetra10", 10, [0, 1, 3, 2, 4, 8, 7, 6, 5, 9]),
    "HEX8": ("hexahedron", 8, [4, 5, 6, 7, 0, 1, 2, 3]),
}


def shared_types_mesh(tmp_path):
    rng = np.random.default_rng(5)
    coords = rng.random((30, 3))
    blocks = {}
    for k, (etype, (_, n, _)) in enumerate(SHARED.items()):
        conn = (np.arange(2 * n).reshape(2, n) + k) % 30
        # Family 0 holds groups, and means other groups in every block.
        groups = {f"g{etype}": [0], "both": [0, 1]}
        blocks[etype] = (conn.tolist(), [0, 1], groups, {"T": [k + 0.5, -k], "V": [[k, 1.0], [2.0, k]]})
    return record_mesh(tmp_path, coords, blocks)


def test_meshio_reads_our_files(tmp_path):
    m = shared_types_mesh(tmp_path)
    got = meshio.read(written(tmp_path, m), file_format="med")
    np.testing.assert_array_equal(got.points, m.coords())
    ours = m.blocks()
    cells = {c.type: c.data for c in got.cells}
    tags = dict(zip([c.type for c in got.cells], got.cell_data["cell_tags"]))
    fields = fields_of(m)
    for etype, (mtype, _, perm) in SHARED.items():
        expected = ours[etype][:, perm] if perm else ours[etype]  # meshio keeps MED's node order
        np.testing.assert_array_equal(cells[mtype], expected)
        names = [sorted(got.cell_tags[t]) for t in tags[mtype]]
        assert names == [sorted(["both", f"g{etype}"]), ["both"]]
        i = [c.type for c in got.cells].index(mtype)
        np.testing.assert_array_equal(got.cell_data["T"][i], fields["T"][etype])
        np.testing.assert_array_equal(got.cell_data["V"][i], fields["V"][etype])


def test_we_read_meshio_files(tmp_path):
    rng = np.random.default_rng(7)
    points = rng.random((20, 3))
    cells = [("triangle", np.array([[0, 1, 2], [2, 3, 4]])), ("tetra", np.array([[5, 6, 7, 8]])), ("line", np.array([[9, 10]]))]
    mesh = meshio.Mesh(
        points,
        cells,
        cell_data={"p": [np.array([1.5, 2.5]), np.array([3.5]), np.array([4.5])], "q": [np.ones((2, 2)), np.zeros((1, 2)), np.full((1, 2), 3.0)]},
    )
    mesh.cell_data["cell_tags"] = [np.array([-1, -2]), np.array([-2]), np.array([0])]
    mesh.cell_tags = {-1: ["inlet 1"], -2: ["inlet 2", "wall"]}
    path = tmp_path / "meshio.med"
    meshio.write(path, mesh)
    m = UMesh.read(str(path))
    np.testing.assert_array_equal(m.coords(), points)
    b = m.blocks()
    np.testing.assert_array_equal(b["TRI3"], [[0, 1, 2], [2, 3, 4]])
    np.testing.assert_array_equal(b["TET4"], [[5, 6, 8, 7]])  # meshio writes its own order as MED's
    np.testing.assert_array_equal(b["SEG2"], [[9, 10]])
    f = fields_of(m)
    np.testing.assert_array_equal(f["p"]["TRI3"], [1.5, 2.5])
    np.testing.assert_array_equal(f["q"]["TET4"], [[0.0, 0.0]])
    assert groups_of(m) == {"inlet 1": {"TRI3": [0]}, "inlet 2": {"TRI3": [1], "TET4": [0]}, "wall": {"TRI3": [1], "TET4": [0]}}


def test_round_trip_through_meshio_keeps_everything(tmp_path):
    m = shared_types_mesh(tmp_path)
    via = meshio.read(written(tmp_path, m), file_format="med")
    meshio.write(tmp_path / "back.med", via, file_format="med")
    back = UMesh.read(str(tmp_path / "back.med"))
    np.testing.assert_array_equal(back.coords(), m.coords())
    for t, conn in m.blocks().items():
        np.testing.assert_array_equal(back.blocks()[t], conn)
    for name, by_type in fields_of(m).items():
        for t, values in by_type.items():
            np.testing.assert_array_equal(fields_of(back)[name][t], values)
    assert groups_of(back) == groups_of(m)


def test_our_round_trip_keeps_groups_families_and_every_type(tmp_path):
    m = shared_types_mesh(tmp_path)
    m.add_regular_block("TRI7", np.array([[0, 1, 2, 3, 4, 5, 6]], u64))
    m.add_regular_block("QUAD9", np.array([list(range(9))], u64))
    m.add_poly_block("PGON", np.array([0, 1, 2, 3, 4], u64), np.array([3, 5], u64))
    m.add_poly_block("PHED", np.array([0, 1, 2, SEP, 0, 3, 1], u64), np.array([7], u64))
    back = UMesh.read(str(written(tmp_path, m)))
    assert back.to_json() == m.to_json()
    again = UMesh.read(str(written(tmp_path, back, "again.med")))
    assert again.to_json() == m.to_json()


# --- gmsh: reads MED through the MED library itself ---------------------------------------------


@pytest.fixture(scope="module")
def gmsh():
    try:
        import gmsh  # the wheel loads its own library on import, which may fail
    except (ImportError, OSError) as err:
        pytest.skip(f"gmsh cannot be imported: {err}")
    gmsh.initialize(readConfigFiles=False, interruptible=False)
    gmsh.option.setNumber("General.Terminal", 0)
    yield gmsh
    gmsh.finalize()


# gmsh's codes of the types it reads, and the Jacobian determinant of our straight-sided cells,
# the same at every point only when the nodes stand in the right order.
GMSH_TYPES = {4: ("TET4", 1.0), 11: ("TET10", 1.0), 5: ("HEX8", 0.125)}


def test_gmsh_reads_our_groups_and_cells(tmp_path, gmsh):
    tet = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], float)
    edges = [(0, 1), (1, 2), (2, 0), (0, 3), (1, 3), (2, 3)]
    cube = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]], float)
    m = UMesh(np.vstack([tet, [(tet[a] + tet[b]) / 2 for a, b in edges], cube + [2, 0, 0]]))
    m.add_regular_block("TET4", np.array([range(4)], u64))
    m.add_regular_block("TET10", np.array([range(10)], u64))
    m.add_regular_block("HEX8", np.array([range(10, 18)], u64))
    m.groups["solid"] = {"TET10": [0], "HEX8": [0]}
    m.groups["tets"] = {"TET4": [0], "TET10": [0]}
    path = written(tmp_path, m)
    try:
        gmsh.open(str(path))
        np.testing.assert_array_equal(gmsh.model.mesh.getNodes()[1].reshape(-1, 3), m.coords())
        assert sorted(gmsh.model.mesh.getElementTypes()) == sorted(GMSH_TYPES)
        for code, (_, det) in GMSH_TYPES.items():
            _, dets, _ = gmsh.model.mesh.getJacobians(code, [0.1, 0.2, 0.3, 0.25, 0.25, 0.25, 0.6, 0.1, 0.2])
            np.testing.assert_allclose(dets, det, rtol=1e-12)
        groups = {}
        for dim, tag in gmsh.model.getPhysicalGroups():
            name = gmsh.model.getPhysicalName(dim, tag).rstrip()  # MED pads names with blanks
            for entity in gmsh.model.getEntitiesForPhysicalGroup(dim, tag):
                for code in gmsh.model.mesh.getElementTypes(dim, entity):
                    groups.setdefault(name, set()).add(GMSH_TYPES[code][0])
        assert groups == {"solid": {"TET10", "HEX8"}, "tets": {"TET4", "TET10"}}
    finally:
        gmsh.clear()


def test_we_read_gmsh_files_and_report_the_wedges_we_skip(tmp_path, gmsh, capfd):
    gmsh.model.add("wedges")
    try:
        gmsh.model.occ.addRectangle(0, 0, 0, 1, 1)
        gmsh.model.occ.extrude([(2, 1)], 0, 0, 1, numElements=[2], recombine=True)
        gmsh.model.occ.synchronize()
        gmsh.model.addPhysicalGroup(3, [1], name="volume")
        gmsh.model.addPhysicalGroup(2, [1], name="bottom")
        gmsh.option.setNumber("Mesh.MeshSizeMax", 0.5)
        gmsh.model.mesh.generate(3)
        wedges = len(gmsh.model.mesh.getElementsByType(6)[0])
        tags, xyz, _ = gmsh.model.mesh.getNodes()
        at = dict(zip(tags, xyz.reshape(-1, 3)))
        bottom = np.array([at[t] for t in gmsh.model.mesh.getElementsByType(2, 1)[1]]).reshape(-1, 3, 3)
        gmsh.write(str(tmp_path / "gmsh.med"))
    finally:
        gmsh.clear()
    capfd.readouterr()
    m = UMesh.read(str(tmp_path / "gmsh.med"))
    assert capfd.readouterr().err == f"warning: unsupported MED element type PE6, {wedges} cells skipped\n"
    assert m.block_types() == ["TRI3"]
    np.testing.assert_array_equal(m.coords()[m.blocks()["TRI3"].astype(np.intp)], bottom)
    assert groups_of(m) == {"bottom": {"TRI3": list(range(len(bottom)))}}


def cells_by_points(mesh):
    """Every cell as the set of its node coordinates, by type: gmsh numbers nodes and cells anew."""
    xyz = mesh.coords()
    return {t: [frozenset(map(tuple, xyz[row.astype(np.intp)])) for row in conn] for t, conn in mesh.blocks().items()}


def physical_groups(gmsh):
    """{(name, dimension): element count} of the physical groups gmsh sees."""
    out = {}
    for dim, tag in gmsh.model.getPhysicalGroups():
        name = gmsh.model.getPhysicalName(dim, tag).rstrip()  # MED pads names with blanks
        for entity in gmsh.model.getEntitiesForPhysicalGroup(dim, tag):
            count = sum(len(tags) for tags in gmsh.model.mesh.getElements(dim, entity)[1])
            out[name, dim] = out.get((name, dim), 0) + count
    return out


def test_gmsh_sees_groups_over_several_dimensions_whole_and_saves_every_member(tmp_path, gmsh):
    m = UMesh(np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 1]], float))
    m.add_regular_block("TET4", np.array([[0, 1, 2, 3], [1, 2, 3, 4]], u64))
    m.add_regular_block("TRI3", np.array([[0, 1, 2], [1, 2, 4], [0, 1, 3]], u64))
    m.add_regular_block("SEG2", np.array([[0, 1], [3, 4]], u64))
    m.groups["all"] = {"TET4": [0, 1], "TRI3": [0, 1, 2], "SEG2": [0, 1]}  # every cell: gmsh saves only grouped ones
    m.groups["skin"] = {"TRI3": [0, 1], "SEG2": [0]}
    m.groups["solid"] = {"TET4": [0, 1]}
    try:
        gmsh.open(str(written(tmp_path, m)))
        assert physical_groups(gmsh) == {
            ("all", 3): 2, ("all", 2): 3, ("all", 1): 2, ("skin", 2): 2, ("skin", 1): 1, ("solid", 3): 2,
        }
        gmsh.write(str(tmp_path / "gmsh.med"))
    finally:
        gmsh.clear()
    back = UMesh.read(str(tmp_path / "gmsh.med"))
    cells, cells_back = cells_by_points(m), cells_by_points(back)
    assert {t: set(c) for t, c in cells_back.items()} == {t: set(c) for t, c in cells.items()}

    def members(mesh, cells):
        return {g: {(t, cells[t][i]) for t, ids in by_type.items() for i in ids} for g, by_type in groups_of(mesh).items()}

    assert members(back, cells_back) == members(m, cells)


def test_utf8_group_names_pass_between_us_and_gmsh(tmp_path, gmsh):
    name = "Wärme-Zone_ü"
    gmsh.model.add("utf8")
    try:
        gmsh.model.occ.addRectangle(0, 0, 0, 1, 1)
        gmsh.model.occ.synchronize()
        gmsh.model.addPhysicalGroup(2, [1], name=name)
        gmsh.model.mesh.generate(2)
        triangles = len(gmsh.model.mesh.getElementsByType(2)[0])
        gmsh.write(str(tmp_path / "gmsh.med"))
    finally:
        gmsh.clear()
    m = UMesh.read(str(tmp_path / "gmsh.med"))
    assert groups_of(m) == {name: {"TRI3": list(range(triangles))}}
    assert groups_of(UMesh.read(str(written(tmp_path, m)))) == groups_of(m)
    try:
        gmsh.open(str(tmp_path / "m.med"))
        assert physical_groups(gmsh) == {(name, 2): triangles}
    finally:
        gmsh.clear()


def physical_name_bytes(gmsh):
    """The bytes of each physical group's name as gmsh reads them, whether UTF-8 or not."""
    out = []
    for dim, tag in gmsh.model.getPhysicalGroups():
        try:
            out.append(gmsh.model.getPhysicalName(dim, tag).encode())
        except UnicodeDecodeError as err:  # gmsh's API decodes names as UTF-8
            out.append(err.object)
    return out


def test_a_name_gmsh_cut_inside_a_character_is_written_back_as_gmsh_wrote_it(tmp_path, gmsh):
    gmsh.model.add("cut")
    try:
        gmsh.model.occ.addRectangle(0, 0, 0, 1, 1)
        gmsh.model.occ.synchronize()
        gmsh.model.addPhysicalGroup(2, [1], name="a" * 79 + "é")  # 81 bytes: gmsh keeps 80
        gmsh.model.mesh.generate(2)
        triangles = len(gmsh.model.mesh.getElementsByType(2)[0])
        gmsh.write(str(tmp_path / "gmsh.med"))
        gmsh.clear()
        gmsh.open(str(tmp_path / "gmsh.med"))
        theirs = physical_name_bytes(gmsh)
    finally:
        gmsh.clear()
    assert theirs == [b"a" * 79 + b"\xc3"]
    m = UMesh.read(str(tmp_path / "gmsh.med"))
    assert groups_of(m) == {"a" * 79 + "Ã": {"TRI3": list(range(triangles))}}
    assert groups_of(UMesh.read(str(written(tmp_path, m)))) == groups_of(m)
    try:
        gmsh.open(str(tmp_path / "m.med"))
        assert physical_name_bytes(gmsh) == theirs
    finally:
        gmsh.clear()


def test_groups_on_some_blocks_only_give_every_block_fam_for_meshio(tmp_path, gmsh):
    m = UMesh(np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0]], float))
    m.add_regular_block("TRI3", np.array([[0, 1, 2], [1, 3, 2]], u64))
    m.add_regular_block("SEG2", np.array([[0, 1], [1, 3]], u64))
    m.groups["edge"] = {"SEG2": [0]}
    path = written(tmp_path, m)
    with h5py.File(path) as f:
        np.testing.assert_array_equal(f[f"{STEP}/MAI/TR3/FAM"][()], [0, 0])
    got = meshio.read(path, file_format="med")
    tags = dict(zip([c.type for c in got.cells], got.cell_data["cell_tags"]))
    np.testing.assert_array_equal(tags["triangle"], [0, 0])
    assert [got.cell_tags.get(t, []) for t in tags["line"]] == [["edge"], []]
    assert groups_of(UMesh.read(str(path))) == {"edge": {"SEG2": [0]}}
    try:
        gmsh.open(str(path))
        assert physical_groups(gmsh) == {("edge", 1): 1}
    finally:
        gmsh.clear()


def test_two_threads_read_two_files_at_once(tmp_path):
    paths = []
    for k in range(2):
        m = UMesh(np.arange(3000.0 * (k + 1)).reshape(-1, 3))
        m.add_regular_block("SEG2", np.arange(2 * (k + 1) * 100, dtype=u64).reshape(-1, 2), {"w": np.arange((k + 1) * 100.0)})
        paths.append(written(tmp_path, m, f"t{k}.med"))
    results, errors = [None, None], []

    def reader(k):
        try:
            for _ in range(20):
                results[k] = UMesh.read(str(paths[k]))
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=reader, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for k in range(2):
        assert results[k].coords().shape == (1000 * (k + 1), 3)
        np.testing.assert_array_equal(fields_of(results[k])["w"]["SEG2"], np.arange((k + 1) * 100.0))


@pytest.mark.parametrize(
    "edit, expected",
    [
        (lambda f: f["ENS_MAA/mesh"].attrs.modify("ESP", np.int64(0)), 'MalformedFile("Space dimension 0 is not positive")'),
        (lambda f: f[STEP + "/MAI/TR3/NOD"].__setitem__(0, 9), 'MalformedFile("TR3: node number 9 outside 1..3")'),
        (lambda f: f["ENS_MAA"].create_group("second"), 'MalformedFile("MED file contains 2 meshes; only single-mesh files are supported")'),
        (lambda f: f[STEP + "/NOE/COO"].attrs.modify("NBR", np.int64(1)), 'MalformedFile("COO holds 6 values for NBR 1 nodes of dimension 2")'),
        (lambda f: f[STEP + "/MAI/TR3/NOD"].attrs.modify("NBR", np.int64(2)), 'MalformedFile("TR3: NOD holds 3 values for NBR 2 elements of 3 nodes")'),
    ],
)
def test_malformed_files_end_the_read_with_the_error(tmp_path, edit, expected):
    m = UMesh(np.zeros((3, 2)))
    m.add_regular_block("TRI3", np.array([[0, 1, 2]], u64))
    path = written(tmp_path, m)
    with h5py.File(path, "a") as f:
        edit(f)
    with pytest.raises(FatalCallError, match=expected.replace("(", r"\(").replace(")", r"\)")):
        UMesh.read(str(path))


# --- what the read needs is read, or the read fails -----------------------------------------------

FAM = f"{STEP}/MAI/QU4/FAM"
NAMES = "FAS/mesh/ELEME/FAM_1_/GRO/NOM"  # the names of family 1: "left"
VALUES = f"CHA/t/{FIELD_STEP}/MAI.QU4/MED_NO_PROFILE_INTERNAL/CO"


def left_and_right(tmp_path):
    """900 QUAD4 cells in the groups "left" (cells 0 to 449) and "right" (450 to 899), with the
    field "t" = 300; returns the mesh and the path of its file."""
    x = np.arange(31.0)
    m = velkranpy.build_cmesh(x, x)
    m.groups["left"] = {"QUAD4": list(range(450))}
    m.groups["right"] = {"QUAD4": list(range(450, 900))}
    m.set_field("t", {"QUAD4": np.full(900, 300.0)})
    return m, written(tmp_path, m)


def stored_again(path, name, **options):
    """Stores the dataset `name` again with the h5py options, its attributes kept; returns it
    reopened by `h5py.File`."""
    with h5py.File(path, "r+") as f:
        values, attrs = f[name][()], dict(f[name].attrs)
        del f[name]
        f.create_dataset(name, data=values, **options)
        f[name].attrs.update(attrs)
        return f[name].id.get_chunk_info(0)


def damaged(path, name):
    """Stores `name` again in one gzip chunk, then overwrites 4 bytes inside its deflate stream."""
    with h5py.File(path, "r") as f:
        shape = f[name][()].shape  # rows of bytes come back as two dimensions
    chunk = stored_again(path, name, chunks=shape, compression="gzip")
    data = bytearray(path.read_bytes())
    at = chunk.byte_offset + chunk.size // 2
    data[at:at + 4] = b"\xff" * 4
    path.write_bytes(data)


@pytest.mark.parametrize("dataset", [FAM, NAMES, VALUES], ids=["FAM", "NOM", "CO"])
@pytest.mark.parametrize("storage", ["lzf", "damaged"])
def test_every_dataset_the_read_needs_is_read_or_the_read_fails(tmp_path, dataset, storage):
    # Families, group names and fields that could not be read came back as none, with success.
    _, path = left_and_right(tmp_path)
    if storage == "lzf":
        # h5py brings its LZF filter to its own HDF5 library, not to the one we read with.
        if os.environ.get("HDF5_PLUGIN_PATH"):
            pytest.skip("plugins may bring LZF to our HDF5 library")
        stored_again(path, dataset, chunks=True, compression="lzf")
        expected = (f"velkranpy call failed: Hdf(dataset /{dataset} is stored through the filter lzf (32000), which "
                    "the HDF5 library in use does not provide)")
    else:
        damaged(path, dataset)
        expected = f'velkranpy call failed: MalformedFile("dataset /{dataset} holds chunks that its filters cannot decode ('
    with pytest.raises(FatalCallError) as err:
        UMesh.read(str(path))
    assert str(err.value).startswith(expected), str(err.value)
    assert storage == "damaged" or str(err.value) == expected


@pytest.mark.parametrize(
    "absent, groups, fields",
    [
        (FAM, set(), {"t"}),
        ("FAS", set(), {"t"}),
        ("FAS/mesh/ELEME/FAM_1_/GRO", {"right"}, {"t"}),
        (NAMES, {"right"}, {"t"}),
        (VALUES, {"left", "right"}, set()),
        ("CHA", {"left", "right"}, set()),
    ],
)
def test_what_is_absent_stays_optional(tmp_path, absent, groups, fields):
    m, path = left_and_right(tmp_path)
    with h5py.File(path, "r+") as f:
        del f[absent]
    back = UMesh.read(str(path))
    assert set(groups_of(back)) == groups
    assert set(fields_of(back)) == fields
    for g in groups:
        assert groups_of(back)[g] == groups_of(m)[g]


def test_missing_and_foreign_files(tmp_path):
    with pytest.raises(FatalCallError, match=r": Hdf\(H5Fopen\(\): "):
        UMesh.read(str(tmp_path / "missing.med"))
    m = UMesh(np.zeros((1, 2)))
    with pytest.raises(FatalCallError, match=r": Hdf\(No such file or directory \(os error 2\)\)"):
        m.write(str(tmp_path / "no" / "dir.med"))
