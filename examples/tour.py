"""A first tour of velkranpy: read a small mesh shipped with the examples, look at its blocks,
fields and groups, split it into connected pieces, convert it to polygons, write it back as
YAML, then imprint a disc on it and write the cut mesh as a VTK file for a viewer (ParaView).

    python examples/tour.py [OUTPUT.yaml]

The VTK file goes next to the YAML file, as plate_disc.vtu.
"""
import json
import pathlib
import sys
import tempfile

import numpy as np

import velkranpy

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


if __name__ == "__main__":
    main()
