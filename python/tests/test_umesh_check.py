"""The consistency check of outside data before a call follows it: calls that read fields check
everything, the others the topology alone, and a mesh checks once until it changes."""
import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error
from velkranpy import Field, sel, transfer

FatalCallError = fatal_call_error()
u64 = np.uint64

BAD_ROWS = 'QUAD4 field "bad" has 3 rows for 4 elements'


def grid():
    """Four QUAD4 on the unit square, a field "T" and a group "g"."""
    m = velkranpy.build_cmesh(np.linspace(0.0, 1.0, 3), np.linspace(0.0, 1.0, 3))
    m.fields["T"] = np.arange(4.0)
    m.groups["g"] = {"QUAD4": np.array([0, 1], u64)}
    return m


def with_bad_rows():
    m = grid()
    m.set_field("bad", {"QUAD4": np.zeros(3)})
    return m


TOPOLOGY_CALLS = {
    "polyze": lambda m: m.polyze(),
    "unpolyze": lambda m: m.unpolyze(),
    "reorient": lambda m: m.reorient(),
    "descend": lambda m: m.descend(),
    "boundaries": lambda m: m.boundaries(),
    "connected_components without fields": lambda m: m.connected_components(with_fields=False),
    "measure": lambda m: m.measure(),
    "eval of a geometric expression": lambda m: m.eval(velkranpy.M * 2.0),
    "select by position": lambda m: m.select(sel.rect([0.0, 0.0], [0.6, 0.6])).ids(),
    "select by group": lambda m: m.select("g").ids(),
    "statistic of a geometric expression": lambda m: m.select("g").mean(velkranpy.X),
    "to_mesh without fields": lambda m: m.select("g").to_mesh(with_fields=False),
    "group to_mesh without fields": lambda m: m.groups["g"].to_mesh(with_fields=False),
    "integral of another field": lambda m: m.fields["T"].integral(),
    "ConservativeP0": lambda m: transfer.ConservativeP0(m, m),
    "ConstantPiecewise": lambda m: transfer.ConstantPiecewise(m, m),
    "InverseDistance": lambda m: transfer.InverseDistance(m, m),
    "MovingLeastSquares": lambda m: transfer.MovingLeastSquares(m, m),
    "merge_nodes": lambda m: m.merge_nodes(),
    "split": lambda m: m.split(),
    "overlay": lambda m: m.overlay(m),
    "snap": lambda m: m.snap(m),
    "crack": lambda m: m.crack(m.descend()),
    "extrude": lambda m: m.extrude([0.0, 1.0]),
    "descend_update": lambda m: m.descend_update(),
    "boundaries_update": lambda m: m.boundaries_update(),
    "measure_update": lambda m: m.measure_update(),
}

FIELD_CALLS = {
    "eval of a field": lambda m: m.eval(Field("T")),
    "eval_update of a field": lambda m: m.eval_update("U", Field("T")),
    "select by a field": lambda m: m.select(Field("T") > 0.5).ids(),
    "statistic of a field": lambda m: m.select("g").mean("T"),
    "connected_components with fields": lambda m: m.connected_components(),
    "to_mesh with fields": lambda m: m.select("g").to_mesh(),
    "group to_mesh with fields": lambda m: m.groups["g"].to_mesh(),
    "FieldRef rows of a selection": lambda m: m.fields["T"][sel.group("g")],
    "FieldRef rewrite": lambda m: m.fields["T"].__setitem__(sel.group("g"), 0.0),
    "assign an expression": lambda m: m.fields.__setitem__("U", Field("T") * 2.0),
    "transfer a field": lambda m: transfer.ConstantPiecewise(m, grid()).eval("T"),
    "apply_update from it": lambda m: transfer.ConstantPiecewise(m, grid()).apply_update(m, "T", grid()),
    "write": lambda m: m.write("unused.json"),
}


@pytest.mark.parametrize("name", TOPOLOGY_CALLS)
def test_a_field_with_wrong_rows_leaves_the_calls_that_do_not_read_fields_alone(probe, name):
    m = with_bad_rows()
    TOPOLOGY_CALLS[name](m)
    # What was checked is remembered, unless the call went on to change the mesh.
    assert probe.remembered_check(m) == (None if name.endswith("_update") else "topology")
    with pytest.raises(FatalCallError, match=BAD_ROWS):
        probe.check(m)


@pytest.mark.parametrize("call", FIELD_CALLS.values(), ids=FIELD_CALLS.keys())
def test_a_field_with_wrong_rows_still_stops_the_calls_that_read_fields(probe, tmp_path, monkeypatch, call):
    monkeypatch.chdir(tmp_path)
    m = with_bad_rows()
    before = str(m)
    with pytest.raises(FatalCallError, match=BAD_ROWS):
        call(m)
    assert str(m) == before
    assert list(tmp_path.iterdir()) == []


# --- checked once per state -----------------------------------------------------------------------

def test_an_unchanged_mesh_is_checked_once(probe, tmp_path):
    m = grid()
    assert probe.remembered_check(m) is None
    m.measure()
    assert probe.remembered_check(m) == "topology"
    m.select(Field("T") > 0.5).ids()
    assert probe.remembered_check(m) == "full"
    for read in (m.measure, lambda: m.eval(Field("T")), m.blocks, m.fields["T"].mean, lambda: str(m)):
        read()
    assert probe.remembered_check(m) == "full"
    assert probe.remembered_check(m.polyze()) is None  # a new mesh is checked at its first use
    m.write(str(tmp_path / "m.json"))
    assert probe.remembered_check(velkranpy.UMesh.read(str(tmp_path / "m.json"))) == "full"  # by the reader


CHANGES = {
    "add_regular_block": lambda m: m.add_regular_block("SEG2", np.array([[0, 1]], u64)),
    "add_poly_block": lambda m: m.add_poly_block("PGON", np.array([0, 1, 4], u64), np.array([3], u64)),
    "set_field": lambda m: m.set_field("T", {"QUAD4": np.ones(4)}),
    "eval_update": lambda m: m.eval_update("x", velkranpy.X),
    "measure_update": lambda m: m.measure_update(),
    "descend_update": lambda m: m.descend_update(),
    "boundaries_update": lambda m: m.boundaries_update(),
    "fields[name] =": lambda m: m.fields.__setitem__("y", 1.0),
    "del fields[name]": lambda m: m.fields.__delitem__("T"),
    "fields.rename": lambda m: m.fields.rename("T", "U"),
    "FieldRef[sel] =": lambda m: m.fields["T"].__setitem__(..., 0.0),
    "groups[name] =": lambda m: m.groups.__setitem__("h", {"QUAD4": np.array([3], u64)}),
    "del groups[name]": lambda m: m.groups.__delitem__("g"),
    "groups.rename": lambda m: m.groups.rename("g", "h"),
    "GroupRef.add": lambda m: m.groups["g"].add({"QUAD4": np.array([3], u64)}),
    "GroupRef.remove": lambda m: m.groups["g"].remove({"QUAD4": np.array([0], u64)}),
    "apply_update": lambda m: transfer.ConstantPiecewise(grid(), m).apply_update(grid(), "T", m, "U"),
}


@pytest.mark.parametrize("change", CHANGES.values(), ids=CHANGES.keys())
def test_every_change_forgets_the_passed_check(probe, change):
    m = grid()
    m.eval(Field("T"))
    assert probe.remembered_check(m) == "full"
    change(m)
    assert probe.remembered_check(m) is None


@pytest.mark.parametrize("change, topological, message", [
    (lambda m: m.add_regular_block("TRI3", np.array([[0, 1, 99]], u64)), True,
     "TRI3 connectivity refers to node 99 but the mesh has 9 nodes"),
    (lambda m: m.add_poly_block("PGON", np.array([0, 1, 2], u64), np.array([2, 5], u64)), True,
     "PGON offsets end at 5 but the data holds 3 values"),
    (lambda m: m.add_poly_block("PGON", np.array([0, 1, 2], u64), np.array([2, 1], u64)), True,
     r"PGON offsets decrease \(1 after 2\)"),
    (lambda m: m.set_field("bad", {"QUAD4": np.zeros(3)}), False, BAD_ROWS),
])
def test_bad_data_added_after_a_passing_call_is_still_refused(change, topological, message):
    m = grid()
    field_reader = m.select(Field("T") > 0.5)
    field_reader.ids()
    m.measure()
    change(m)
    with pytest.raises(FatalCallError, match=message):
        field_reader.ids()
    if topological:
        with pytest.raises(FatalCallError, match=message):
            m.measure()
    else:
        m.measure()
