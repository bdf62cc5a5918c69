"""The tour in examples/ keeps running: it reads the shipped mesh, writes it back as YAML and
writes the mesh cut by a disc as a VTK file, which VTK itself reads and shapely judges."""
import pathlib
import subprocess
import sys

import pytest
from shapely.geometry import Polygon
from shapely.ops import unary_union
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkIOXML import vtkXMLUnstructuredGridReader

TOUR = pathlib.Path(__file__).resolve().parents[2] / "examples" / "tour.py"


def test_tour_runs_and_writes_yaml_and_vtu(tmp_path):
    out = tmp_path / "plate.yaml"
    done = subprocess.run([sys.executable, str(TOUR), str(out)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "PGON   1 poly element(s) of [6] nodes" in done.stdout
    assert "TRI3   hot      elements [2, 3]" in done.stdout
    assert out.read_text().startswith("coords:\n")
    assert "imprinting a disc: 7 surface cells become 14 pieces" in done.stdout

    # The cut cells are polygons that tile the 3 x 2 plate.
    reader = vtkXMLUnstructuredGridReader()
    reader.SetFileName(str(tmp_path / "plate_disc.vtu"))
    reader.Update()
    grid = reader.GetOutput()
    assert grid.GetNumberOfCells() == 14
    points = vtk_to_numpy(grid.GetPoints().GetData())[:, :2]
    pieces = []
    for i in range(grid.GetNumberOfCells()):
        assert grid.GetCellType(i) == 7  # VTK_POLYGON
        ids = grid.GetCell(i).GetPointIds()
        pieces.append(Polygon(points[[ids.GetId(k) for k in range(ids.GetNumberOfIds())]]))
    assert all(p.is_valid and p.area > 0 for p in pieces)
    assert sum(p.area for p in pieces) == pytest.approx(6.0, rel=1e-12)
    assert unary_union(pieces).area == pytest.approx(6.0, rel=1e-12)
