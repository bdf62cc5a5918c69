"""Writes the seed corpus of the VTK fuzz targets: one small grid of every cell type we map (a
polyhedron and a wedge included) as VTK itself writes it in each legacy and XML form, and as we
write it. Run from the repository root with the project's venv; the output is committed."""
import pathlib

import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk

import velkranpy

ROOT = pathlib.Path("fuzz/corpus")
POINTS = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1], [2, 2, 2.5]])
CELLS = [(1, [8]), (3, [0, 6]), (5, [0, 1, 2]), (7, [0, 1, 2, 3, 8]), (9, [4, 5, 6, 7]), (10, [0, 1, 3, 4]),
         (12, [0, 1, 2, 3, 4, 5, 6, 7]), (42, [5, 4, 0, 3, 2, 1, 4, 4, 5, 6, 7, 4, 0, 1, 5, 4, 4, 1, 2, 6, 5, 4, 2, 3, 7, 6]),
         (13, [0, 1, 2, 4, 5, 6])]


def grid(cells):
    g = vtk.vtkUnstructuredGrid()
    pts = vtk.vtkPoints()
    pts.SetData(numpy_to_vtk(POINTS, deep=True))
    g.SetPoints(pts)
    for code, ids in cells:
        lst = vtk.vtkIdList()
        for i in ids:
            lst.InsertNextId(i)
        g.InsertNextCell(code, lst)
    return g


def main():
    legacy, xml = ROOT / "vtk_legacy", ROOT / "vtu"
    legacy.mkdir(parents=True, exist_ok=True)
    xml.mkdir(parents=True, exist_ok=True)
    mapped = grid(CELLS[:-1])
    for version in (42, 51):
        for binary in (False, True):
            w = vtk.vtkUnstructuredGridWriter()
            w.SetFileName(str(legacy / f"vtk_{version}_{'binary' if binary else 'ascii'}.vtk"))
            w.SetFileVersion(version)
            w.SetFileTypeToBinary() if binary else w.SetFileTypeToASCII()
            w.SetInputData(mapped)
            w.Write()
    named = grid(CELLS[:-1])
    names = vtk.vtkStringArray()
    names.SetName("names")
    for text in ["a b", "", "x" * 70]:
        names.InsertNextValue(text)
    named.GetFieldData().AddArray(names)
    for binary in (False, True):
        w = vtk.vtkUnstructuredGridWriter()
        w.SetFileName(str(legacy / f"vtk_strings_{'binary' if binary else 'ascii'}.vtk"))
        w.SetFileTypeToBinary() if binary else w.SetFileTypeToASCII()
        w.SetInputData(named)
        w.Write()
    w = vtk.vtkUnstructuredGridWriter()
    w.SetFileName(str(legacy / "vtk_wedge.vtk"))
    w.SetInputData(grid(CELLS))
    w.Write()
    for name, mode, compressor, encode in [("ascii", "Ascii", "None", False), ("inline_zlib", "Binary", "ZLib", False),
                                           ("appended_raw", "Appended", "None", False), ("appended_zlib", "Appended", "ZLib", False),
                                           ("appended_lz4", "Appended", "LZ4", False), ("appended_lzma", "Appended", "LZMA", False),
                                           ("appended_base64", "Appended", "ZLib", True)]:
        w = vtk.vtkXMLUnstructuredGridWriter()
        w.SetFileName(str(xml / f"vtk_{name}.vtu"))
        w.SetInputData(mapped)
        getattr(w, f"SetDataModeTo{mode}")()
        getattr(w, f"SetCompressorTypeTo{compressor}")()
        w.SetEncodeAppendedData(encode)
        w.Write()
    # Three pieces, their points kept in 64-bit floats. Polyhedra stay out: VTK's writer misplaces
    # the offsets of face arrays that only some pieces hold, and its file is no XML at all.
    part = vtk.vtkExtractUnstructuredGridPiece()
    part.SetInputData(grid([c for c in CELLS[:-1] if c[0] != 42]))
    keep_doubles = vtk.vtkTransformFilter()
    keep_doubles.SetTransform(vtk.vtkTransform())
    keep_doubles.SetOutputPointsPrecision(vtk.vtkAlgorithm.DOUBLE_PRECISION)
    keep_doubles.SetInputConnection(part.GetOutputPort())
    w = vtk.vtkXMLUnstructuredGridWriter()
    w.SetFileName(str(xml / "vtk_pieces.vtu"))
    w.SetInputConnection(keep_doubles.GetOutputPort())
    w.SetNumberOfPieces(3)
    w.Write()
    # The cube alone, in a face table that also holds faces no cell names; in blocks of 32 bytes,
    # so that the faces named end inside a block.
    def cell_array(rows):
        a = vtk.vtkCellArray()
        for r in rows:
            a.InsertNextCell(len(r), list(r))
        return a
    shared = grid([])
    types = vtk.vtkUnsignedCharArray()
    types.InsertNextValue(42)
    cube = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]
    shared.SetPolyhedralCells(types, cell_array([range(8)]), cell_array([range(6)]),
                              cell_array(cube + [[4, 5, 8], [5, 6, 8], [6, 7, 8], [7, 4, 8]]))
    w = vtk.vtkXMLUnstructuredGridWriter()
    w.SetFileName(str(xml / "vtk_unused_faces.vtu"))
    w.SetInputData(shared)
    w.SetDataModeToAppended()
    w.SetBlockSize(32)
    w.Write()
    ours = velkranpy.UMesh(POINTS)
    ours.add_regular_block("TRI3", np.array([[0, 1, 2]], np.uint64))
    ours.add_regular_block("HEX8", np.array([[0, 1, 2, 3, 4, 5, 6, 7]], np.uint64))
    ours.write(str(legacy / "ours.vtk"))
    sep = 2**64 - 1
    ours.add_poly_block("PHED", np.array([0, 1, 2, sep, 0, 1, 4, sep, 1, 2, 4, sep, 2, 0, 4], np.uint64), np.array([15], np.uint64))
    ours.write(str(xml / "ours.vtu"))


if __name__ == "__main__":
    main()
