"""Writes the seed corpus of the whole-file targets of the HDF5 formats: a small mesh as we write it in
MED, VTKHDF and CGNS; the same files with their datasets stored again by h5py in small chunks,
compressed, shuffled and checksummed, some chunks reaching past their dataset; VTKHDF as VTK's own
writer makes it; MED and CGNS as meshio writes them. Run from the repository root with the
project's venv; the output is committed."""
import pathlib
import tempfile

import h5py
import meshio
import numpy as np
import vtk

import velkranpy
from make_vtk_seeds import POINTS, ROOT, grid

SEP = 2**64 - 1


def ours():
    m = velkranpy.UMesh(POINTS)
    m.add_regular_block("TRI3", np.array([[0, 1, 2], [0, 2, 3]], np.uint64))
    m.add_regular_block("TET4", np.array([[0, 1, 3, 4]], np.uint64))
    m.add_regular_block("HEX8", np.array([[0, 1, 2, 3, 4, 5, 6, 7]], np.uint64))
    # The faces of the polyhedron, as CGNS wants them listed among the polygons.
    m.add_poly_block("PGON", np.array([0, 1, 2, 0, 1, 4, 1, 2, 4, 2, 0, 4], np.uint64), np.array([3, 6, 9, 12], np.uint64))
    m.add_poly_block("PHED", np.array([0, 1, 2, SEP, 0, 1, 4, SEP, 1, 2, 4, SEP, 2, 0, 4], np.uint64),
                     np.array([15], np.uint64))
    return m


def med_mesh():
    m = velkranpy.UMesh(POINTS)
    m.add_regular_block("TRI3", np.array([[0, 1, 2], [0, 2, 3]], np.uint64))
    m.add_regular_block("HEX8", np.array([[0, 1, 2, 3, 4, 5, 6, 7]], np.uint64))
    m.groups["g"] = {"TRI3": [1], "HEX8": [0]}
    return m


def stored_again(path, **options):
    """Stores every dataset of more than 5 numbers of the file again as h5py makes it with `options`, its
    attributes kept."""
    with h5py.File(path, "r+") as f:
        names = []
        f.visititems(lambda name, o: names.append(name)
                     if isinstance(o, h5py.Dataset) and o.shape and o.size > 5 and o.dtype.kind in "iuf" else None)
        for name in names:
            values, attrs = f[name][()], dict(f[name].attrs)
            del f[name]
            # Rows (and columns) per chunk, within the dataset: the last chunk of a dimension
            # mostly reaches past it.
            rows, columns = options["chunks"]
            chunks = tuple(min(c, n) for c, n in zip((rows,) + (columns,) * (values.ndim - 1), values.shape))
            f.create_dataset(name, data=values, **dict(options, chunks=chunks))
            f[name].attrs.update(attrs)
    # The space freed by the datasets left behind goes: the seeds stay small.
    with h5py.File(path, "r") as f, h5py.File(str(path) + ".tmp", "w") as g:
        for key in f:
            f.copy(f[key], g, key)
        g.attrs.update(dict(f.attrs))
    pathlib.Path(str(path) + ".tmp").replace(path)


def main():
    dirs = {ext: ROOT / f"{ext}_file" for ext in ("med", "vtkhdf", "cgns")}
    for d in dirs.values():
        d.mkdir(parents=True, exist_ok=True)
    # (how h5py stores the datasets again, the formats given so)
    variants = {
        "ours": (None, "med vtkhdf cgns"),
        "chunks_of_4_gzip_shuffle": (dict(chunks=(4, 2), compression="gzip", shuffle=True), "med vtkhdf cgns"),
        "chunks_of_3_fletcher32": (dict(chunks=(3, 2), compression="gzip", fletcher32=True), "med vtkhdf"),
        "chunks_of_5_plain": (dict(chunks=(5, 2)), "vtkhdf"),
    }
    for name, (options, formats) in variants.items():
        for ext in formats.split():
            path = dirs[ext] / f"{name}.{ext}"
            (med_mesh() if ext == "med" else ours()).write(str(path))
            if options:
                stored_again(path, **options)
    w = vtk.vtkHDFWriter()
    w.SetFileName(str(dirs["vtkhdf"] / "vtk_writer.vtkhdf"))
    w.SetInputData(grid([(5, [0, 1, 2]), (9, [0, 1, 2, 3]), (10, [0, 1, 3, 4]), (12, list(range(8)))]))
    w.SetChunkSize(5)
    w.Write()
    w.SetFileName(str(dirs["vtkhdf"] / "vtk_writer_compressed.vtkhdf"))
    w.SetCompressionLevel(4)
    w.SetChunkSize(5)
    w.Write()
    cells = [("triangle", np.array([[0, 1, 2], [0, 2, 3]])), ("tetra", np.array([[0, 1, 3, 4]])),
             ("hexahedron", np.array([list(range(8))]))]
    with tempfile.TemporaryDirectory() as tmp:
        for ext in ("med", "cgns"):
            made = pathlib.Path(tmp) / f"meshio.{ext}"
            meshio.write(str(made), meshio.Mesh(POINTS, cells))
            (dirs[ext] / f"meshio.{ext}").write_bytes(made.read_bytes())


if __name__ == "__main__":
    main()
