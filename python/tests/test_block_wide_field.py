"""A field stored as one value for a whole block, without an element axis, as eval_update of a
constant leaves it: every method of the mesh still works, and every file format keeps it."""
import json

import meshio
import numpy as np
import pytest

from field_meshes import mesh
from velkranpy import Field, M, UMesh, sel

AREAS = {"TRI3": [0.5, 0.5], "QUAD4": [1.0, 1.5, 1.5]}
ALL_CELLS = {"TRI3": [0, 1], "QUAD4": [0, 1, 2]}


def block_wide(blocks=("TRI3", "QUAD4", "SEG2")):
    """The shared mesh (TRI3 2, QUAD4 3, SEG2 2) with "c" = 2 stored without axes on the cells
    and "t" = 0..4 stored per cell."""
    m = mesh(blocks)
    m.eval_update("c", Field(2.0))
    m.fields["t"] = np.arange(5.0)
    return m


def plain(d):
    return {t: np.asarray(a).tolist() for t, a in d.items()}


def ids(result):
    return {t: a.tolist() for t, a in result.ids().items()}


def updated(m, name, expr):
    m.eval_update(name, expr)
    return plain(m.fields[name].values())


def assigned(m, name, value):
    m.fields[name] = value
    return plain(m.fields[name].values())


def field_names(mesh_):
    return {t: sorted(b["fields"]) for t, b in json.loads(mesh_.to_json())["element_blocks"].items()}


def stored_c(mesh_):
    return {t: b["fields"]["c"] for t, b in json.loads(mesh_.to_json())["element_blocks"].items() if "c" in b["fields"]}


C_RECORD = {"v": 1, "dim": [], "data": [2.0]}


@pytest.mark.parametrize("label, call, expected", [
    ("measure", lambda m: plain(m.measure()), AREAS),
    ("eval of the stored value", lambda m: plain(m.eval(Field("c"))), {"TRI3": 2.0, "QUAD4": 2.0}),
    ("eval broadcasts it over the elements", lambda m: plain(m.eval(Field("c") * M)),
     {"TRI3": [1.0, 1.0], "QUAD4": [2.0, 3.0, 3.0]}),
    ("eval_update with it", lambda m: updated(m, "d", Field("c") + Field("t")),
     {"TRI3": [2.0, 3.0], "QUAD4": [4.0, 5.0, 6.0]}),
    ("eval_update of it", lambda m: updated(m, "c", Field("c") * 3.0), {"TRI3": 6.0, "QUAD4": 6.0}),
    ("measure_update", lambda m: (m.measure_update(), plain(m.fields["Measure"].values()))[1], AREAS),
    ("an expression assigned by name", lambda m: assigned(m, "e", Field("c") - 1.0), {"TRI3": 1.0, "QUAD4": 1.0}),
    ("a number assigned beside it", lambda m: assigned(m, "t", 7.0), {"TRI3": [7.0, 7.0], "QUAD4": [7.0] * 3}),
    ("a comparison that holds selects every cell", lambda m: ids(m.select(Field("c") > 1.0)), ALL_CELLS),
    ("a comparison that fails selects none", lambda m: ids(m.select(Field("c") > 3.0)), {}),
    ("a comparison against a per-cell field", lambda m: ids(m.select(Field("t") < Field("c"))),
     {"TRI3": [0, 1]}),
    ("rows read by a selection elsewhere", lambda m: plain(m.fields["t"][sel.all()]),
     {"TRI3": [0.0, 1.0], "QUAD4": [2.0, 3.0, 4.0]}),
    ("field listing", lambda m: list(m.fields), ["c", "t"]),
    ("to_dict", lambda m: {k: plain(v) for k, v in m.fields.to_dict().items() if k == "c"},
     {"c": {"TRI3": 2.0, "QUAD4": 2.0}}),
    ("statistics count it once per block", lambda m: (m.fields["c"].mean(), m.fields["c"].shape), (2.0, (1,))),
    ("extraction keeps it", lambda m: stored_c(m.select(Field("t") > 2.5).to_mesh()), {"QUAD4": C_RECORD}),
    ("extraction without fields drops it", lambda m: field_names(m.select(sel.types(["TRI3"])).to_mesh(False)),
     {"TRI3": []}),
    ("connected components keep it", lambda m: [stored_c(c) for c in m.connected_components()][:1],
     [{"TRI3": C_RECORD, "QUAD4": C_RECORD}]),
    ("reorient keeps it", lambda m: stored_c(m.reorient()), {"TRI3": C_RECORD, "QUAD4": C_RECORD}),
    ("sub-entities", lambda m: m.descend().to_json() == mesh().descend().to_json(), True),
    ("blocks", lambda m: sorted(m.blocks()), ["QUAD4", "SEG2", "TRI3"]),
])
def test_every_method_accepts_it(label, call, expected):
    assert call(block_wide()) == expected, label


def test_its_integral_is_refused_while_other_fields_integrate():
    m = block_wide()
    with pytest.raises(ValueError) as err:
        m.fields["c"].integral()
    assert err.value.args == ("cannot integrate a field without an element axis",)
    assert m.fields["t"].integral() == pytest.approx(0.5 * 1 + 1.0 * 2 + 1.5 * 3 + 1.5 * 4)


@pytest.mark.parametrize("name", ["m.json", "m.yaml", "m.yml"])
def test_text_formats_keep_it_unchanged(tmp_path, name):
    m = block_wide()
    m.write(str(tmp_path / name))
    back = UMesh.read(str(tmp_path / name))
    assert back.to_json() == m.to_json()
    assert stored_c(back) == {"TRI3": C_RECORD, "QUAD4": C_RECORD}


def test_med_writes_it_for_every_element(tmp_path):
    path = tmp_path / "m.med"
    block_wide(("TRI3", "QUAD4")).write(str(path))  # meshio reads fields that cover every block
    got = meshio.read(path, file_format="med")
    by_type = {c.type: got.cell_data["c"][i] for i, c in enumerate(got.cells)}
    assert {t: v.tolist() for t, v in by_type.items()} == {"triangle": [2.0, 2.0], "quad": [2.0, 2.0, 2.0]}
    back = UMesh.read(str(path))
    assert plain(back.fields["c"].values()) == {"TRI3": [2.0, 2.0], "QUAD4": [2.0, 2.0, 2.0]}
    assert plain(back.fields["t"].values()) == {"TRI3": [0.0, 1.0], "QUAD4": [2.0, 3.0, 4.0]}
