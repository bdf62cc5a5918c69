"""A first tour of velkranpy: read a small mesh shipped with the examples, look at its blocks,
fields and groups, split it into connected pieces, convert it to polygons and write it back as
YAML.

    python examples/tour.py [OUTPUT.yaml]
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


if __name__ == "__main__":
    main()
