"""UMesh.read of a file another program is using: an HDF5 file another program writes into (it
holds an exclusive lock on it) is refused unless file locking is off, and files without a length
of their own (pipes) are read as they come."""
import fcntl
import os
import subprocess
import sys

import h5py
import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error

UMesh = velkranpy.UMesh
FatalCallError = fatal_call_error()


def two_cells():
    m = UMesh(np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [1.0, 1.0, 0.0]]))
    m.add_regular_block("TRI3", np.array([[0, 1, 2], [1, 3, 2]], dtype=np.uint64))
    return m


class ExclusiveLock:
    def __init__(self, path):
        self.path = path

    def __enter__(self):
        self.file = open(self.path, "rb")
        fcntl.flock(self.file, fcntl.LOCK_EX | fcntl.LOCK_NB)

    def __exit__(self, *exc):
        self.file.close()


class H5pyWriter:
    def __init__(self, path):
        self.path = path

    def __enter__(self):
        self.file = h5py.File(self.path, "r+", locking=True)

    def __exit__(self, *exc):
        self.file.close()


# Run with the variable set from the start, as the library reads it once.
READ_UNLOCKED = """
import sys, velkranpy
print(velkranpy.UMesh.read(sys.argv[1]).to_json())
"""


@pytest.mark.parametrize("holder", [ExclusiveLock, H5pyWriter], ids=["exclusive lock", "h5py writer"])
@pytest.mark.parametrize("ext", ["med", "vtkhdf", "cgns"])
def test_a_file_another_program_writes_into_is_refused_unless_locking_is_off(tmp_path, ext, holder):
    path = str(tmp_path / f"m.{ext}")
    two_cells().write(path)
    expected = UMesh.read(path).to_json()
    with holder(path):
        with pytest.raises(FatalCallError, match=r"Hdf\(.*the file is locked by another program: name = '"):
            UMesh.read(path)
        env = dict(os.environ, HDF5_USE_FILE_LOCKING="FALSE")
        unlocked = subprocess.run([sys.executable, "-c", READ_UNLOCKED, path], env=env, capture_output=True,
                                  text=True, timeout=120)
        assert unlocked.returncode == 0, unlocked.stderr
        assert unlocked.stdout.strip() == expected
    assert UMesh.read(path).to_json() == expected


# A pipe has no length to check the bytes against: what comes through it is the file.
@pytest.mark.parametrize("ext", ["json", "yaml", "vtu", "vtk"])
def test_text_files_are_read_from_a_pipe(tmp_path, ext):
    path = tmp_path / f"m.{ext}"
    two_cells().write(str(path))
    expected = UMesh.read(str(path)).to_json()
    fifo = tmp_path / f"pipe.{ext}"
    os.mkfifo(fifo)
    # The writer is another process: the read holds the interpreter until the pipe is drained.
    writer = subprocess.Popen(["dd", f"if={path}", f"of={fifo}", "status=none"])
    try:
        assert UMesh.read(str(fifo)).to_json() == expected
    finally:
        assert writer.wait(timeout=60) == 0
