"""A first tour of velkranpy: read a small mesh shipped with the examples, look at its blocks,
fields and groups, split it into connected pieces, convert it to polygons, write it back as
YAML, then imprint a disc on it and write the cut mesh as a VTK file for a viewer (ParaView).
It ends on the main road of everyday work, on a block of hexahedra: read, select, reduce,
transfer onto another mesh, write.

    python examples/tour.py [OUTPUT.yaml]

The VTK file goes next to the YAML file, as plate_disc.vtu, and so does the transferred block,
as block_coarse.json.
"""
import json
import pathlib
import sys
import tempfile

import numpy as np

import velkranpy
from velkranpy import sel, transfer

HERE = pathlib.Path(__file__).resolve().parent


def main():
    mesh = velkranpy.UMesh.read(str(HERE / "data" / "plate.json"))
    coords = mesh.coords()
    print(f"plate.json: {coords.shape[0]} nodes in {coords.shape[1]} dimensions, "
          f"{mesh.num_elements()} elements in the blocks {', '.join(mesh.block_types())}")

    print("\nblocks")
    for name, conn in mesh.blocks().items():
        if isinstance(conn, tuple):
            data, offsets = conn
            sizes = np.diff(offsets, prepend=np.uint64(0)).tolist()
            print(f"  {name:6} {len(offsets)} poly element(s) of {sizes} nodes")
        else:
            print(f"  {name:6} {conn.shape[0]} element(s) of {conn.shape[1]} nodes, first {conn[0].tolist()}")

    # Fields, families and groups live in the blocks; the mesh record shows them all.
    record = json.loads(mesh.to_json())
    print("\nfields")
    for name, block in record["element_blocks"].items():
        for field, values in block["fields"].items():
            shape = values["dim"]
            kind = "scalar" if len(shape) == 1 else f"{shape[1:]} components"
            print(f"  {name:6} {field:12} {kind:14} {values['data'][:4]}")

    print("\ngroups (an element is in a group when its family is in the group's set)")
    for name, block in record["element_blocks"].items():
        families = block["families"]["data"]
        for group, family_set in block["groups"].items():
            members = [i for i, f in enumerate(families) if f in family_set]
            print(f"  {name:6} {group:8} elements {members}")

    pieces = mesh.connected_components()
    print(f"\nconnected pieces of the surface cells: {[p.num_elements() for p in pieces]} elements")

    # Every surface cell as a polygon (PGON), every segment as a SPLINE; clockwise cells turned.
    poly = mesh.reorient().polyze()
    data, offsets = poly.blocks()["PGON"]
    print(f"as polygons: blocks {poly.block_types()}, {len(offsets)} polygons, "
          f"first {data[:offsets[0]].tolist()}")

    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(tempfile.mkdtemp()) / "plate.yaml"
    mesh.write(str(out))
    back = velkranpy.UMesh.read(str(out))
    assert back.to_json() == mesh.to_json(), "the YAML file does not hold the same mesh"
    lines = out.read_text().splitlines()
    print(f"\nwrote {out} ({len(lines)} lines); reading it back gives the same mesh. It begins:")
    for line in lines[:8]:
        print("  " + line)

    # Overlay: a twelve-sided disc (one polygon, counter-clockwise) cuts the plate's cells along
    # its edges. IMPRINT keeps every piece of the plate; INTERSECTION only those under the disc.
    angles = np.linspace(0.0, 2.0 * np.pi, 13)[:-1]
    disc = velkranpy.UMesh(np.c_[1.6 + 0.7 * np.cos(angles), 1.0 + 0.7 * np.sin(angles)])
    disc.add_poly_block("PGON", np.arange(12, dtype=np.uint64), np.array([12], dtype=np.uint64))
    cut = mesh.overlay(disc, velkranpy.OverlayOperation.IMPRINT)
    inside = mesh.overlay(disc, velkranpy.OverlayOperation.INTERSECTION)
    # Only surface cells are cut and kept: the two segments of the plate take no part.
    surface_cells = mesh.num_elements() - len(mesh.blocks()["SEG2"])
    new_nodes = cut.coords().shape[0] - coords.shape[0] - disc.coords().shape[0]
    print(f"\nimprinting a disc: {surface_cells} surface cells become {cut.num_elements()} pieces "
          f"(blocks {cut.block_types()}), with {new_nodes} new nodes where the edges cross; "
          f"{inside.num_elements()} pieces lie under the disc")

    vtu = out.with_name("plate_disc.vtu")
    cut.write(str(vtu))
    print(f"wrote {vtu}: open it in ParaView to see the cut cells")

    main_road(out.with_name("block_coarse.json"))


def main_road(out):
    """Read a mesh, select cells, reduce an expression over them, transfer a field, write."""
    block = velkranpy.UMesh.read(str(HERE / "data" / "block.json"))
    print(f"\nblock.json: {block.num_elements()} hexahedra of a 2 x 1.5 x 1 block, "
          f"fields {list(block.fields.keys())}")

    # A selection is lazy: it is evaluated on the mesh as it is whenever a result is asked for.
    # Here, the cells whose centroid lies in a sphere around the middle and that are hotter than
    # 310 K.
    temperature = velkranpy.Field("temperature")
    hot = block.select(sel.sphere([1.0, 0.75, 0.5], 0.7) & (temperature > 310.0))
    print(f"hot cells near the middle: {len(hot)}, ids {hot.ids()['HEX8'].tolist()}")
    print(f"  mean temperature {hot.mean(temperature - 273.15):.2f} C, "
          f"mass {hot.integral('density'):.1f} kg (density times volume)")

    # Conservative transfer onto a coarser grid whose cells do not match: all the geometric work
    # happens once, in the constructor; the operator then moves any field. The mass is kept.
    coarse = velkranpy.build_cmesh(np.linspace(0.0, 2.0, 4), np.linspace(0.0, 1.5, 3), np.linspace(0.0, 1.0, 2))
    to_coarse = transfer.ConservativeP0(block, coarse)
    to_coarse.apply_update(block, "density", coarse)
    coarse.eval_update("temperature", to_coarse(temperature))
    mass, coarse_mass = block.select(None).integral("density"), coarse.select(None).integral("density")
    print(f"onto {coarse.num_elements()} coarse cells: mass {mass:.1f} kg before, {coarse_mass:.1f} kg after; "
          f"temperatures {np.round(coarse.eval(temperature)['HEX8'], 2).tolist()}")

    coarse.write(str(out))
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
