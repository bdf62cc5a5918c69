"""The offset tables of polygons and polyhedra in MED, VTKHDF and CGNS files begin where what they
index begins: a table whose first entry is raised by one would read as another mesh, the entries
it skips belonging to no element, so such a file is refused as malformed."""
import h5py
import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error

UMesh = velkranpy.UMesh
FatalCallError = fatal_call_error()
SEP = np.iinfo(np.uint64).max
MED_CELLS = "ENS_MAA/mesh/-0000000000000000001-0000000000000000001/MAI"


def tetrahedron_with_its_faces():
    """One PHED tetrahedron and its faces as the PGON block: every offset table of the three
    formats is written."""
    faces = [[0, 2, 1], [0, 1, 3], [1, 2, 3], [0, 3, 2]]
    m = UMesh(np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]))
    m.add_poly_block("PGON", np.array(sum(faces, []), np.uint64), np.array([3, 6, 9, 12], np.uint64))
    row = faces[0] + [SEP] + faces[1] + [SEP] + faces[2] + [SEP] + faces[3]
    m.add_poly_block("PHED", np.array(row, np.uint64), np.array([len(row)], np.uint64))
    return m


# (extension, dataset, the table's first entry as written, the refusal)
TABLES = {
    "MED polygon INN": ("med", f"{MED_CELLS}/POG/INN", 1, "POG: INN starts at 2, not at 1"),
    "MED polyhedron INN": ("med", f"{MED_CELLS}/POE/INN", 1, "POE: INN starts at 2, not at 1"),
    "MED polyhedron IFN": ("med", f"{MED_CELLS}/POE/IFN", 1, "POE: IFN starts at 2, not at 1"),
    "VTKHDF Offsets": ("vtkhdf", "VTKHDF/Offsets", 0, "VTKHDF partition 0 starts its Offsets at 1, not at 0"),
    "VTKHDF FaceOffsets": ("vtkhdf", "VTKHDF/FaceOffsets", 0,
                           "VTKHDF partition 0 starts its FaceOffsets at 1, not at 0"),
    "VTKHDF PolyhedronOffsets": ("vtkhdf", "VTKHDF/PolyhedronOffsets", 0,
                                 "VTKHDF partition 0 starts its PolyhedronOffsets at 1, not at 0"),
    "CGNS NGON_n ElementStartOffset": ("cgns", "Base/Zone1/PGON/ElementStartOffset/ data", 0,
                                       "Elements_t '/Base/Zone1/PGON' starts its ElementStartOffset at 1, not at 0"),
    "CGNS NFACE_n ElementStartOffset": ("cgns", "Base/Zone1/PHED/ElementStartOffset/ data", 0,
                                        "Elements_t '/Base/Zone1/PHED' starts its ElementStartOffset at 1, not at 0"),
}


@pytest.mark.parametrize("table", sorted(TABLES))
def test_a_table_that_skips_its_first_entries_is_refused(tmp_path, table):
    ext, name, first, refusal = TABLES[table]
    path = str(tmp_path / f"m.{ext}")
    m = tetrahedron_with_its_faces()
    m.write(path)
    assert UMesh.read(path).block_types() == ["PGON", "PHED"]
    with h5py.File(path, "r+") as f:
        assert f[name][0] == first
        f[name][0] = first + 1
    with pytest.raises(FatalCallError) as err:
        UMesh.read(path)
    assert str(err.value).endswith(f': MalformedFile("{refusal}")')
