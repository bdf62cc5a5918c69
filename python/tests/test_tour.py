"""The tour in examples/ keeps running: it reads the shipped mesh, writes it back as YAML and
writes the mesh cut by a disc as a VTK file, which VTK itself reads and shapely judges; then it
walks the main road on a block of hexahedra (read, select, reduce, transfer, write), judged by
NumPy on the JSON files themselves."""
import json
import pathlib
import subprocess
import sys

import numpy as np
import pytest
from shapely.geometry import Polygon
from shapely.ops import unary_union
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkIOXML import vtkXMLUnstructuredGridReader

TOUR = pathlib.Path(__file__).resolve().parents[2] / "examples" / "tour.py"
BLOCK = TOUR.parent / "data" / "block.json"


@pytest.fixture(scope="module")
def tour(tmp_path_factory):
    """The tour's standard output and the folder it wrote into (one run for the module)."""
    folder = tmp_path_factory.mktemp("tour")
    done = subprocess.run([sys.executable, str(TOUR), str(folder / "plate.yaml")], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout, folder


def hexahedra(path):
    """Bounding boxes and fields of the HEX8 cells of an axis-aligned grid in a JSON mesh file."""
    record = json.loads(pathlib.Path(path).read_text())
    xyz = np.array(record["coords"]["data"]).reshape(record["coords"]["dim"])
    block = record["element_blocks"]["HEX8"]
    conn = np.array(block["connectivity"]["Regular"]["data"]).reshape(-1, 8)
    corners = xyz[conn]
    boxes = np.stack([corners.min(axis=1), corners.max(axis=1)], axis=1)  # (cells, lo/hi, xyz)
    fields = {name: np.array(a["data"]) for name, a in block["fields"].items()}
    return boxes, fields


def volumes(boxes):
    return np.prod(boxes[:, 1] - boxes[:, 0], axis=1)


def test_tour_runs_and_writes_yaml_and_vtu(tour):
    stdout, tmp_path = tour
    assert "PGON   1 poly element(s) of [6] nodes" in stdout
    assert "TRI3   hot      elements [2, 3]" in stdout
    assert (tmp_path / "plate.yaml").read_text().startswith("coords:\n")
    assert "imprinting a disc: 7 surface cells become 14 pieces" in stdout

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


def test_tour_walks_the_main_road(tour):
    stdout, tmp_path = tour
    boxes, fields = hexahedra(BLOCK)
    centroids, vol = boxes.mean(axis=1), volumes(boxes)
    t = fields["temperature"]
    hot = np.flatnonzero((((centroids - [1.0, 0.75, 0.5]) ** 2).sum(axis=1) < 0.7**2) & (t > 310.0))
    assert f"hot cells near the middle: {len(hot)}, ids {hot.tolist()}" in stdout
    assert 0 < len(hot) < len(t)
    assert f"mean temperature {(t[hot] - 273.15).mean():.2f} C" in stdout
    assert f"mass {(fields['density'][hot] * vol[hot]).sum():.1f} kg" in stdout

    # The coarse block holds the transferred fields: each cell the overlap-weighted mean of the
    # cells it covers (the overlaps of boxes are products of interval overlaps); the mass is kept.
    coarse_boxes, coarse = hexahedra(tmp_path / "block_coarse.json")
    assert len(coarse_boxes) == 6 and sorted(coarse) == ["density", "temperature"]
    lo = np.maximum(coarse_boxes[:, None, 0], boxes[None, :, 0])
    hi = np.minimum(coarse_boxes[:, None, 1], boxes[None, :, 1])
    overlap = np.prod(np.clip(hi - lo, 0.0, None), axis=2)
    for name in ("density", "temperature"):
        np.testing.assert_allclose(coarse[name], overlap @ fields[name] / volumes(coarse_boxes), rtol=1e-12)
    mass = (fields["density"] * vol).sum()
    assert (coarse["density"] * volumes(coarse_boxes)).sum() == pytest.approx(mass, rel=1e-12)
    assert f"mass {mass:.1f} kg before, {mass:.1f} kg after" in stdout
