import re

import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error

SEP = np.iinfo(np.uint64).max


def unit_cube():
    pts = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
    m = velkranpy.UMesh(np.array(pts, dtype=float))
    m.add_regular_block("HEX8", np.arange(8, dtype=np.uint64).reshape(1, 8))
    m.add_regular_block("TET4", np.array([[0, 1, 3, 4]], dtype=np.uint64))
    return m


def test_polyze_then_unpolyze_gives_regular_cells_back():
    m = unit_cube()
    poly = m.polyze()
    assert poly.block_types() == ["PHED"]
    data, offsets = poly.blocks()["PHED"]
    assert offsets.tolist() == [15, 44]
    # The TET4 comes first (element-type order), then the HEX8.
    assert data[:15].tolist() == [0, 1, 4, SEP, 1, 3, 4, SEP, 3, 0, 4, SEP, 0, 3, 1]
    back = poly.unpolyze()
    assert back.block_types() == ["TET4", "HEX8"]
    # Face 0 (0 1 3 of the cell) gives the first three nodes, the fourth comes from face 1.
    assert back.blocks()["TET4"].tolist() == [[0, 1, 4, 3]]
    assert back.blocks()["HEX8"].tolist() == [[0, 3, 2, 1, 4, 7, 6, 5]]
    assert m.block_types() == ["TET4", "HEX8"]  # the source is untouched


@pytest.mark.parametrize("kind, conn, offsets, message", [
    ("PGON", [0, 1, 2, 3, 4, 5], [6], "PGON with 6 nodes cannot be converted to TRI3 or QUAD4"),
    ("PHED", [0, 1, 2, SEP, 0, 1, 2], [7], "PHED with 2 faces of 3 nodes cannot be converted to TET4 or HEX8"),
    ("PHED", [0, 1, 2, SEP, 0, 1], [6], "PHED faces have inconsistent node counts"),
    ("PHED", [SEP], [1], "PHED has no faces"),
])
def test_unpolyze_failures_are_value_errors(kind, conn, offsets, message):
    m = velkranpy.UMesh(np.zeros((6, 3)))
    m.add_poly_block(kind, np.array(conn, dtype=np.uint64), np.array(offsets, dtype=np.uint64))
    with pytest.raises(ValueError, match=re.escape(message)):
        m.unpolyze()


def test_unpolyze_edge_sharing_message():
    m = velkranpy.UMesh(np.zeros((5, 3)))
    # Four triangles of which one edge is listed three times.
    faces = [[0, 1, 2], [0, 1, 3], [0, 1, 4], [1, 2, 3]]
    data = []
    for f in faces:
        data += f + [SEP]
    m.add_poly_block("PHED", np.array(data[:-1], dtype=np.uint64), np.array([len(data) - 1], dtype=np.uint64))
    with pytest.raises(ValueError, match=r"Edge SortedVecKey\(\[\d, \d\]\) is shared by \d faces \(expected 2 for closed surface\)"):
        m.unpolyze()


def test_reorient_turns_clockwise_cells_and_keeps_fields():
    m = velkranpy.UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]))
    m.add_regular_block("TRI3", np.array([[0, 2, 1]], dtype=np.uint64), {"t": np.array([4.0])})
    r = m.reorient()
    assert r.blocks()["TRI3"].tolist() == [[1, 2, 0]]
    assert m.blocks()["TRI3"].tolist() == [[0, 2, 1]]
    assert r.to_json().count('"t"') == 1


def strip():
    # Triangles 0 and 1 share an edge; triangle 2 touches triangle 1 at node 3 only.
    pts = np.array([[0, 0], [1, 0], [0, 1], [1, 1], [2, 1], [2, 2]], dtype=float)
    m = velkranpy.UMesh(pts)
    m.add_regular_block("TRI3", np.array([[0, 1, 2], [1, 3, 2], [3, 4, 5]], dtype=np.uint64),
                        {"id": np.array([0.0, 1.0, 2.0])})
    return m


def test_connected_components_in_order_with_fields_when_asked():
    comps = strip().connected_components()
    assert len(comps) == 2
    sizes = sorted(c.num_elements() for c in comps)
    assert sizes == [1, 2]
    assert all('"id"' in c.to_json() for c in comps)
    assert all('"id"' not in c.to_json() for c in strip().connected_components(with_fields=False))
    assert len(strip().connected_components(link_dim=0)) == 1
    assert strip().connected_components(src_dim=3) == []


@pytest.mark.parametrize("kwargs, error", [
    ({"src_dim": -1}, OverflowError),
    ({"link_dim": 1.0}, TypeError),
    ({"with_fields": 1}, TypeError),
])
def test_connected_components_argument_errors(kwargs, error):
    with pytest.raises(error):
        strip().connected_components(**kwargs)


def test_connected_components_dimension_four_is_fatal():
    fatal = fatal_call_error()
    with pytest.raises(fatal, match="i is higher than 3, could not convert into a dimension"):
        strip().connected_components(src_dim=4)


def test_bad_node_numbers_end_the_call_instead_of_reading_past_the_coordinates():
    m = velkranpy.UMesh(np.zeros((3, 2)))
    m.add_regular_block("TRI3", np.array([[0, 1, 99]], dtype=np.uint64))
    fatal = fatal_call_error()
    for method in (m.polyze, m.reorient, m.connected_components):
        with pytest.raises(fatal, match="node 99"):
            method()
