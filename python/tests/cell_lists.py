"""Every cell of a mesh as its list of node numbers, for tests that look at cells one by one."""
import numpy as np


def cells(m):
    """Every cell of the mesh as its list of node numbers, blocks in the order the mesh lists them."""
    out = []
    for value in m.blocks().values():
        if isinstance(value, tuple):
            data, offsets = value
            out += np.split(data, offsets[:-1].astype(np.int64))
        else:
            out += list(value)
    return [c.tolist() for c in out]
