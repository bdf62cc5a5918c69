"""Writes lake_meshes.json: two gmsh meshes of one lake outline, for the overlay tests.

The outline is a closed polygon of 40 points at radius 50 m +- 17 m (seeded), meshed with
triangles of about 8 m and 20 m at the origin. Each mesh is stored as its node coordinates
(x, y, written exactly) and its counter-clockwise triangles. Run once with the gmsh module:

    python make_lake_meshes.py
"""
import json
import pathlib

import gmsh
import numpy as np

SEED, POINTS, RADIUS, SPREAD = 1, 40, 50.0, 17.0
SIZES = {"fine": 8.0, "coarse": 20.0}


def outline():
    rng = np.random.default_rng(SEED)
    angle = np.arange(POINTS) * 2 * np.pi / POINTS
    radius = RADIUS + rng.uniform(-SPREAD, SPREAD, POINTS)
    return np.c_[radius * np.cos(angle), radius * np.sin(angle)]


def mesh(size):
    gmsh.initialize(readConfigFiles=False)
    gmsh.option.setNumber("General.Terminal", 0)
    gmsh.model.add("lake")
    corners = [gmsh.model.geo.addPoint(x, y, 0.0, size) for x, y in outline()]
    sides = [gmsh.model.geo.addLine(a, b) for a, b in zip(corners, corners[1:] + corners[:1])]
    gmsh.model.geo.addPlaneSurface([gmsh.model.geo.addCurveLoop(sides)])
    gmsh.model.geo.synchronize()
    gmsh.model.mesh.generate(2)
    tags, xyz, _ = gmsh.model.mesh.getNodes()
    _, triangle_nodes = gmsh.model.mesh.getElementsByType(2)
    gmsh.finalize()
    index = {tag: i for i, tag in enumerate(tags)}
    xy = xyz.reshape(-1, 3)[:, :2]
    triangles = np.array([index[t] for t in triangle_nodes]).reshape(-1, 3)
    p = xy[triangles]
    clockwise = (p[:, 1, 0] - p[:, 0, 0]) * (p[:, 2, 1] - p[:, 0, 1]) < (p[:, 1, 1] - p[:, 0, 1]) * (p[:, 2, 0] - p[:, 0, 0])
    triangles[clockwise] = triangles[clockwise][:, ::-1]
    return {"nodes": xy.tolist(), "triangles": triangles.tolist()}


if __name__ == "__main__":
    meshes = {name: mesh(size) for name, size in SIZES.items()}
    path = pathlib.Path(__file__).with_name("lake_meshes.json")
    path.write_text(json.dumps(meshes, separators=(",", ":")) + "\n")
