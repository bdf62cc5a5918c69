"""GroupsMapping and GroupRef: the live views of a mesh's named element groups."""
import json

import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error
from velkranpy import sel

FatalCallError = fatal_call_error()
UMesh = velkranpy.UMesh
u64 = np.uint64


def array_record(values):
    return {"v": 1, "dim": [len(values)], "data": values}


def mesh_with(tmp_path, tri_families, tri_groups, quad_families=(), quad_groups=None):
    """Triangles (and quadrangles) with the given family numbers and group sets, read from a mesh file."""
    blocks = {"TRI3": (3, tri_families, tri_groups)}
    if quad_families:
        blocks["QUAD4"] = (4, quad_families, quad_groups or {})
    record = {
        "coords": {"v": 1, "dim": [4, 2], "data": [0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0]},
        "element_blocks": {
            name: {
                "cell_type": name,
                "connectivity": {"Regular": {"v": 1, "dim": [len(fams), width], "data": list(range(width)) * len(fams)}},
                "fields": {"T": array_record([float(i) for i in range(len(fams))])},
                "families": array_record(list(fams)),
                "groups": {g: sorted(s) for g, s in groups.items()},
            }
            for name, (width, fams, groups) in blocks.items()
        },
    }
    path = tmp_path / "groups.json"
    path.write_text(json.dumps(record))
    return UMesh.read(str(path))


def families(m, block="TRI3"):
    return json.loads(m.to_json())["element_blocks"][block]["families"]["data"]


def group_sets(m, block="TRI3"):
    return json.loads(m.to_json())["element_blocks"][block]["groups"]


def members(m):
    return {name: {k: v.tolist() for k, v in ref.ids().items()} for name, ref in m.groups.items()}


# --- GroupsMapping ---------------------------------------------------------------------------------

def test_a_mesh_without_groups():
    m = UMesh(np.zeros((3, 2)))
    g = m.groups
    assert repr(g) == "GroupsMapping([])"
    assert g.keys() == [] and g.values() == [] and g.items() == [] and len(g) == 0 and list(g) == []
    assert "a" not in g
    with pytest.raises(KeyError):
        del g["a"]
    with pytest.raises(KeyError):
        g.rename("a", "b")
    with pytest.raises(KeyError) as info:
        g["a"]
    assert info.value.args == ("a",)


def test_names_are_listed_once_in_byte_order(tmp_path):
    m = mesh_with(tmp_path, [0, 1], {"a": {0}, "_": {1}, "B": {0}, "both": {1}}, [0], {"both": {0}, "\u00e9": {0}})
    g = m.groups
    assert g.keys() == ["B", "_", "a", "both", "\u00e9"] == list(g)
    assert len(g) == 5
    assert [name for name, _ in g.items()] == g.keys()
    assert all(type(ref) is velkranpy.GroupRef for ref in g.values())
    assert repr(g) == 'GroupsMapping(["B", "_", "a", "both", "\u00e9"])'
    assert m.groups is not m.groups


def test_repr_quotes_names_with_escapes():
    m = UMesh(np.zeros((3, 2)))
    m.add_regular_block("TRI3", np.array([[0, 1, 2]], u64))
    for name in ['say "hi"', "a\\b", "two\nlines\t\0", "e\u0301"]:
        m.groups[name] = sel.all()
    assert repr(m.groups) == 'GroupsMapping(["a\\\\b", "e\\u{301}", "say \\"hi\\"", "two\\nlines\\t\\0"])'
    assert repr(m.groups['say "hi"']) == 'GroupRef("say \\"hi\\"", n_elements=1)'


def test_membership_needs_a_str():
    g = UMesh(np.zeros((3, 2))).groups
    with pytest.raises(TypeError, match="name"):
        1 in g
    with pytest.raises(TypeError, match="name"):
        g[1] = sel.all()
    with pytest.raises(TypeError, match="new_name"):
        g.rename("a", 2)


def test_assignment_replaces_the_members(tmp_path):
    m = mesh_with(tmp_path, [0, 0, 0], {}, [0], {})
    m.groups["g"] = sel.types(["TRI3"])
    assert members(m) == {"g": {"TRI3": [0, 1, 2]}}
    m.groups["g"] = {"TRI3": [2]}
    assert members(m) == {"g": {"TRI3": [2]}}
    m.groups["g"] = "g"  # the group's own name selects its current members
    assert members(m) == {"g": {"TRI3": [2]}}
    m.groups["g"] = sel.group("g") | sel.types(["QUAD4"])
    assert members(m) == {"g": {"TRI3": [2], "QUAD4": [0]}}
    m.groups["g"] = sel.types([])
    assert "g" not in m.groups and members(m) == {}


def test_assigning_a_new_group_moves_only_selected_elements_of_shared_families(tmp_path):
    m = mesh_with(tmp_path, [3, 3, 5, 5], {"a": {3}, "b": {5}})
    m.groups["new"] = {"TRI3": [0]}
    assert families(m) == [6, 3, 5, 5]
    assert group_sets(m) == {"a": [3, 6], "b": [5], "new": [6]}
    m.groups["new"] = {"TRI3": [2]}  # replacing renumbers every block first
    assert families(m) == [0, 0, 2, 1]
    assert members(m) == {"a": {"TRI3": [0, 1]}, "b": {"TRI3": [2, 3]}, "new": {"TRI3": [2]}}


def test_id_lists_skip_indices_beyond_the_block(tmp_path):
    m = mesh_with(tmp_path, [0, 0], {})
    m.groups["g"] = {"TRI3": [1, 99, 2**64 - 1, 1], "HEX8": [0]}
    assert members(m) == {"g": {"TRI3": [1]}}
    assert families(m) == [0, 1]
    m.groups["h"] = {"TRI3": [5]}  # nothing valid: the group exists without members
    assert "h" in m.groups and len(m.groups["h"]) == 0 and families(m) == [0, 1]


def test_delete_removes_the_name_and_renumbers(tmp_path):
    m = mesh_with(tmp_path, [4, 4, 9], {"a": {4}, "b": {9}})
    ref = m.groups["a"]
    del m.groups["a"]
    assert m.groups.keys() == ["b"] and families(m) == [0, 0, 1]
    assert repr(ref) == 'GroupRef("a", <deleted>)'
    with pytest.raises(KeyError):
        del m.groups["a"]


def test_rename(tmp_path):
    m = mesh_with(tmp_path, [4, 4, 9], {"a": {4}, "b": {9}}, [7], {"a": {7}})
    old = m.groups["a"]
    iterator = iter(m.groups)
    m.groups.rename("a", "z")
    assert members(m) == {"b": {"TRI3": [2]}, "z": {"TRI3": [0, 1], "QUAD4": [0]}}
    assert families(m) == [0, 0, 1] and families(m, "QUAD4") == [0]
    assert list(iterator) == ["a", "b"]
    with pytest.raises(KeyError, match="no group named 'a'"):
        len(old)
    for target in ("b", "z"):
        with pytest.raises(ValueError, match=f"^group '{target}' already exists$"):
            m.groups.rename("z", target)
    assert members(m)["z"] == {"TRI3": [0, 1], "QUAD4": [0]}
    with pytest.raises(KeyError) as info:
        m.groups.rename("a", "c")
    assert info.value.args == ("a",)


def test_views_see_every_change():
    m = UMesh(np.zeros((3, 2)))
    g = m.groups
    m.add_regular_block("TRI3", np.array([[0, 1, 2], [0, 1, 2]], u64))
    m.groups["x"] = {"TRI3": [0]}
    assert g.keys() == ["x"] and len(g["x"]) == 1


def test_a_mesh_being_used_ends_the_call(probe, tmp_path):
    m = mesh_with(tmp_path, [0, 0], {"a": {0}})
    g = m.groups
    with pytest.raises(FatalCallError, match="^Already mutably borrowed"):
        probe.hold(m, True, lambda: "a" in g)
    with pytest.raises(FatalCallError, match="^Already borrowed"):
        probe.hold(m, False, lambda: g.__setitem__("b", sel.all()))
    with pytest.raises(FatalCallError, match="^Already borrowed"):
        probe.hold(m, False, lambda: g.rename("a", "c"))
    assert g.keys() == ["a"]  # nothing changed, and every borrow was released
    assert probe.hold(m, False, lambda: g.keys()) == ["a"]


def test_selector_errors_change_nothing(tmp_path):
    m = mesh_with(tmp_path, [0, 0], {"a": {0}})
    with pytest.raises(TypeError, match="Selection expression"):
        m.groups["a"] = [0]
    with pytest.raises(FatalCallError, match="Unsupported element type: tri3"):
        m.groups["a"] = {"tri3": [0]}
    assert members(m) == {"a": {"TRI3": [0, 1]}}


# --- GroupRef --------------------------------------------------------------------------------------

@pytest.mark.parametrize("fams, groups, removed, want_fams, want_sets", [
    # A family shared with remaining members is split; the split-off element keeps its other groups.
    ([0, 0, 0], {"a": {0}, "b": {0}}, [0], [1, 0, 0], {"a": [0], "b": [0, 1]}),
    # Every member of the family: no split, and the name leaves the block.
    ([0, 0, 0], {"a": {0}, "b": {0}}, [0, 1, 2], [0, 0, 0], {"b": [0]}),
    # One element of a shared family and the whole of a second family.
    ([0, 0, 1], {"a": {0, 1}}, [2, 0], [2, 0, 1], {"a": [0]}),
    # New numbers start after the largest family, carried here by a non-member, in selection order.
    ([1, 2, 1, 2, 9], {"a": {1, 2}}, [3, 0], [11, 2, 1, 10, 9], {"a": [1, 2]}),
    # Non-members change nothing.
    ([0, 0, 1], {"a": {1}}, [0, 1], [0, 0, 1], {"a": [1]}),
])
def test_remove_splits_families(tmp_path, fams, groups, removed, want_fams, want_sets):
    m = mesh_with(tmp_path, fams, groups)
    before = {name: set(ids.get("TRI3", [])) for name, ids in members(m).items()}
    m.groups["a"].remove({"TRI3": removed})
    assert families(m) == want_fams
    assert group_sets(m) == want_sets
    after = {name: set(ids.get("TRI3", [])) for name, ids in members(m).items()}
    assert after.get("a", set()) == before["a"] - set(removed)
    assert {k: v for k, v in after.items() if k != "a"} == {k: v for k, v in before.items() if k != "a"}


def test_removing_every_member_deletes_the_group(tmp_path):
    m = mesh_with(tmp_path, [0, 0, 1], {"a": {0}, "b": {1}})
    ref = m.groups["a"]
    ref.remove(sel.all())
    assert repr(ref) == 'GroupRef("a", <deleted>)'
    for call in (len, lambda r: r.ids(), lambda r: r.to_mesh(), lambda r: r.add(sel.all()),
                 lambda r: r.remove(sel.all()), lambda r: r.add(12345)):
        with pytest.raises(KeyError, match="no group named 'a'"):
            call(ref)
    m.groups["a"] = {"TRI3": [2]}
    assert repr(ref) == 'GroupRef("a", n_elements=1)'  # a handle sees a group made again


def test_add_splits_families_and_keeps_other_memberships(tmp_path):
    m = mesh_with(tmp_path, [0, 0, 0], {"a": {0}, "g": {0}}, [0, 0], {"h": {0}})
    m.groups["g"].add({"QUAD4": [1]})
    assert families(m, "QUAD4") == [0, 1] and group_sets(m, "QUAD4") == {"g": [1], "h": [0, 1]}
    m.groups["g"].add("g")  # its own members: nothing changes
    m.groups["g"].add(sel.types(["TRI3"]))
    assert families(m) == [0, 0, 0]
    assert len(m.groups["g"]) == 4 and repr(m.groups["g"]) == 'GroupRef("g", n_elements=4)'


def test_ids_lists_only_blocks_with_members(tmp_path):
    m = mesh_with(tmp_path, [0, 0], {}, [3, 4, 3], {"q": {3}})
    ids = m.groups["q"].ids()
    assert list(ids) == ["QUAD4"] and ids["QUAD4"].tolist() == [0, 2] and ids["QUAD4"].dtype == u64


def test_to_mesh(tmp_path):
    m = mesh_with(tmp_path, [0, 5, 5], {"g": {5}})
    out = m.groups["g"].to_mesh(with_fields=False)
    record = json.loads(out.to_json())
    assert out.coords().tolist() == m.coords().tolist()
    block = record["element_blocks"]["TRI3"]
    assert block["families"]["data"] == [0, 0] and block["groups"] == {} and block["fields"] == {}
    assert json.loads(m.groups["g"].to_mesh().to_json())["element_blocks"]["TRI3"]["fields"]["T"]["data"] == [1.0, 2.0]
    assert group_sets(m.select(sel.all()).to_mesh()) == {}  # no extraction keeps groups
    ref = m.groups["g"]
    del m.groups["g"]
    with pytest.raises(TypeError, match="with_fields"):
        ref.to_mesh("yes")  # the argument is read before the group is looked up
    with pytest.raises(KeyError, match="no group named 'g'"):
        ref.to_mesh()


def test_group_ref_borrow_conflicts(probe, tmp_path):
    m = mesh_with(tmp_path, [0, 0], {"a": {0}})
    ref = m.groups["a"]
    with pytest.raises(FatalCallError, match="^Already mutably borrowed"):
        probe.hold(m, True, lambda: repr(ref))
    with pytest.raises(FatalCallError, match="^Already borrowed"):
        probe.hold(m, False, lambda: ref.remove({"TRI3": [0]}))
    assert len(ref) == 2


def test_classes_cannot_be_made_from_python():
    for cls in (velkranpy.GroupRef, velkranpy.GroupsMapping):
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
