"""The small mesh the field tests share: a TRI3 block of 2 elements (areas 0.5, 0.5), a QUAD4
block of 3 (areas 1, 1.5, 1.5) and a SEG2 block of 2 (lengths 1 and sqrt 2), on ten nodes."""
import numpy as np

from velkranpy import UMesh

u64 = np.uint64

COORDS = np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0], [2.0, 0.0], [2.0, 1.0],
                   [3.0, 0.0], [3.0, 2.0], [4.0, 0.0], [4.0, 1.0]])
CONN = {
    "TRI3": np.array([[0, 1, 2], [0, 2, 3]], u64),
    "QUAD4": np.array([[1, 4, 5, 2], [4, 6, 7, 5], [6, 8, 9, 7]], u64),
    "SEG2": np.array([[0, 1], [0, 2]], u64),
    "TET4": np.array([[0, 1, 2, 3]], u64),
}


def mesh(blocks=("TRI3", "QUAD4", "SEG2")):
    m = UMesh(COORDS)
    for t in blocks:
        m.add_regular_block(t, CONN[t])
    return m


def stored(probe, m):
    """Every stored field as {(name, dim): {type: (shape, values)}}, for comparing states."""
    return {k: {t: (a.shape, a.tolist()) for t, a in v.items()} for k, v in probe.fields(m).items()}
