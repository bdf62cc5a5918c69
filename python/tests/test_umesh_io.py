"""UMesh file input and output (JSON, YAML) and its JSON text."""
import json
import pathlib

import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error

UMesh = velkranpy.UMesh
FatalCallError = fatal_call_error()
u64 = np.uint64


def array(dim, data):
    return {"v": 1, "dim": dim, "data": data}


# A record with a regular and a poly block, fields of several shapes, families and groups.
RECORD = {
    "coords": array([5, 2], [0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0, 2.0, 0.5]),
    "element_blocks": {
        "TRI3": {
            "cell_type": "TRI3",
            "connectivity": {"Regular": array([2, 3], [0, 1, 2, 0, 2, 3])},
            "fields": {"T": array([2], [0.5, -1.25]), "grad": array([2, 2], [1.0, 2.0, 3.0, 4.0])},
            "families": array([2], [0, 1]),
            "groups": {"left": [1], "all": [0, 1]},
        },
        "PGON": {
            "cell_type": "PGON",
            "connectivity": {"Poly": {"data": array([4], [1, 4, 2, 0]), "offsets": array([1], [4])}},
            "fields": {"T": array([1], [3.0])},
            "families": array([1], [0]),
            "groups": {},
        },
    },
}


@pytest.fixture
def shipped(tmp_path):
    path = tmp_path / "record.json"
    path.write_text(json.dumps(RECORD))
    return UMesh.read(str(path))


def test_read_builds_the_mesh(shipped):
    assert shipped.block_types() == ["TRI3", "PGON"]
    np.testing.assert_array_equal(shipped.coords()[4], [2.0, 0.5])
    np.testing.assert_array_equal(shipped.blocks()["PGON"][0], [1, 4, 2, 0])
    record = json.loads(shipped.to_json())
    tri = record["element_blocks"]["TRI3"]
    assert tri["groups"] == {"all": [0, 1], "left": [1]}
    assert tri["fields"]["grad"] == array([2, 2], [1.0, 2.0, 3.0, 4.0])
    assert list(record["element_blocks"]) == ["TRI3", "PGON"]


@pytest.mark.parametrize("ext", ["json", "yaml", "yml", "JSON", "Yaml"])
def test_write_then_read_keeps_everything(shipped, tmp_path, ext):
    path = tmp_path / f"out.{ext}"
    assert shipped.write(str(path)) is None
    back = UMesh.read(str(path))
    assert back.to_json() == shipped.to_json()
    assert str(back) == str(shipped)


def test_fields_set_from_python_survive_the_round_trip(tmp_path):
    m = UMesh(np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]))
    m.add_regular_block("TRI3", np.array([[0, 1, 2]], u64), {"p": np.array([0.1 + 0.2])})
    m.set_field("v", {"TRI3": np.array([[1e-6, 1e16, -0.0]])})
    for ext in ("json", "yaml"):
        path = tmp_path / f"m.{ext}"
        m.write(str(path))
        assert UMesh.read(str(path)).to_json() == m.to_json()


def test_compact_and_pretty_text_hold_the_same_record(shipped):
    compact, pretty = shipped.to_json(), shipped.to_json_pretty()
    assert " " not in compact and "\n" not in compact
    assert json.loads(pretty) == json.loads(compact) == RECORD
    assert list(json.loads(compact)) == ["coords", "element_blocks"]
    assert not pretty.endswith("\n")


def test_text_of_a_mesh_without_blocks():
    m = UMesh(np.array([[0.5, -0.0]]))
    assert json.loads(m.to_json()) == {"coords": array([1, 2], [0.5, -0.0]), "element_blocks": {}}
    assert m.to_json_pretty().startswith('{\n  "coords"')
    assert m.to_json_pretty().endswith('\n  "element_blocks": {}\n}')


def test_pretty_text_is_what_write_puts_in_a_json_file(shipped, tmp_path):
    path = tmp_path / "m.json"
    shipped.write(str(path))
    assert path.read_text() == shipped.to_json_pretty()


@pytest.mark.parametrize("name, variant", [
    ("missing.json", "Io("), ("missing.yaml", "Io("), ("mesh.txt", "UnsupportedFileExtension("),
    ("mesh", "UnsupportedFileExtension("),
])
def test_read_failures(tmp_path, name, variant):
    with pytest.raises(FatalCallError) as err:
        UMesh.read(str(tmp_path / name))
    assert str(err.value).startswith("velkranpy call failed: " + variant)


def test_read_of_malformed_content(tmp_path):
    path = tmp_path / "bad.json"
    path.write_text('{"coords": ')
    with pytest.raises(FatalCallError, match="Parse"):
        UMesh.read(str(path))


@pytest.mark.parametrize("name, variant", [
    ("mesh.txt", "UnsupportedFileExtension("), ("no/such/dir/mesh.json", "Io("), ("no/such/dir/m.yaml", "Io("),
])
def test_write_failures_leave_the_mesh_unchanged(shipped, tmp_path, name, variant):
    before = shipped.to_json()
    with pytest.raises(FatalCallError) as err:
        shipped.write(str(tmp_path / name))
    assert str(err.value).startswith("velkranpy call failed: " + variant)
    assert shipped.to_json() == before


def test_write_refuses_a_mesh_whose_nodes_do_not_exist(tmp_path):
    m = UMesh(np.zeros((2, 2)))
    m.add_regular_block("SEG2", np.array([[0, 7]], u64))
    path = tmp_path / "m.json"
    with pytest.raises(FatalCallError, match="node 7"):
        m.write(str(path))
    assert not path.exists()
    assert '"data":[0,7]' in m.to_json()  # the text form is a plain dump


@pytest.mark.parametrize("path", [pathlib.Path("m.json"), b"m.json", None, 3])
def test_paths_must_be_str(shipped, path):
    with pytest.raises(TypeError, match="argument 'path'"):
        UMesh.read(path)
    with pytest.raises(TypeError, match="argument 'path'"):
        shipped.write(path)


def test_borrows(probe, shipped, tmp_path):
    path = str(tmp_path / "m.json")
    for call in (lambda: shipped.write(path), shipped.to_json, shipped.to_json_pretty):
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            probe.hold(shipped, True, call)
        probe.hold(shipped, False, call)
    shipped.write(path)
    # read borrows nothing
    assert probe.hold(shipped, True, lambda: UMesh.read(path)).block_types() == ["TRI3", "PGON"]


def test_surface():
    assert UMesh.read.__text_signature__ == "(path)"
    assert UMesh.write.__text_signature__ == "($self, path)"
    assert UMesh.to_json.__doc__ is None
