"""UMesh.write never destroys the file it replaces: a write that fails or is killed part-way
leaves the old bytes (or, once finished, the complete new text) and no stray file."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error

UMesh = velkranpy.UMesh
FatalCallError = fatal_call_error()

# Builds a QUAD4 grid of SIDE x SIDE cells with a field, large enough that writing it takes a
# while; the same in the test and in its child processes.
GRID = textwrap.dedent("""
    import numpy as np
    import velkranpy

    def grid(side):
        ns = side + 1
        k = np.arange(ns * ns)
        xy = np.stack([(k % ns) / 3.0, (k // ns) / 7.0], axis=1)
        c = np.arange(side * side)
        n0 = (c // side) * ns + c % side
        conn = np.stack([n0, n0 + 1, n0 + ns + 1, n0 + ns], axis=1).astype(np.uint64)
        m = velkranpy.UMesh(xy)
        m.add_regular_block("QUAD4", conn, {"T": c / 9.0})
        return m
""")


def old_file(tmp_path, ext):
    """A good file holding a small mesh, as the target of the writes."""
    m = UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]))
    m.add_regular_block("TRI3", np.array([[0, 1, 2]], np.uint64))
    path = tmp_path / f"target.{ext}"
    m.write(str(path))
    return path, path.read_bytes()


def child(script, **kwargs):
    return subprocess.Popen([sys.executable, "-c", GRID + textwrap.dedent(script)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **kwargs)


@pytest.mark.parametrize("ext", ["json", "yaml", "vtk", "vtu", "med", "vtkhdf", "cgns"])
def test_a_write_failing_part_way_keeps_the_old_file(tmp_path, ext):
    target, old = old_file(tmp_path, ext)
    proc = child(f"""
        import resource, signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        m = grid(100)
        resource.setrlimit(resource.RLIMIT_FSIZE, (20000, resource.RLIM_INFINITY))
        try:
            m.write({str(target)!r})
        except BaseException as err:
            print(type(err).__name__, err)
    """)
    out, err = proc.communicate(timeout=60)
    # The process ends normally: nothing of the failed write is left behind for the exit.
    assert proc.returncode == 0, err
    failure = f'Hdf(could not write "{target}": ' if ext in ("med", "vtkhdf", "cgns") else "Encode("
    assert out.startswith("FatalCallError ") and failure in out and "File too large" in out, out
    assert "0x" not in out
    assert target.read_bytes() == old
    assert sorted(os.listdir(tmp_path)) == [target.name]


@pytest.mark.parametrize("ext", ["json", "yaml"])
def test_a_write_killed_part_way_leaves_the_old_or_the_whole_new_file(tmp_path, ext):
    target, old = old_file(tmp_path, ext)
    script = f"""
        import sys, time
        m = grid(600)
        print("writing", flush=True)
        t0 = time.perf_counter()
        m.write({str(target)!r})
        print(time.perf_counter() - t0, flush=True)
    """
    # One uninterrupted write gives the new text and how long writing it takes.
    proc = child(script)
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    new, seconds = target.read_bytes(), float(out.split()[1])
    assert new != old

    outcomes = set()
    for fraction in (0.05, 0.3, 0.6, 0.9, 1.1):
        target.write_bytes(old)
        proc = child(script)
        assert proc.stdout.readline() == "writing\n"
        time.sleep(fraction * seconds)
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=60)
        content = target.read_bytes()
        assert content in (old, new), f"killed at {fraction} of the write: {len(content)} bytes"
        assert sorted(os.listdir(tmp_path)) == [target.name]
        outcomes.add(content == new)
    assert False in outcomes  # at least one kill landed before the end


def test_writing_through_a_link_replaces_the_file_and_keeps_the_link(tmp_path):
    (tmp_path / "data").mkdir()
    real, old = old_file(tmp_path / "data", "yaml")
    real.chmod(0o640)
    link = tmp_path / "link.yaml"
    link.symlink_to(real)
    m = UMesh(np.array([[0.0, 0.0], [2.0, 0.0]]))
    m.write(str(link))
    assert link.is_symlink() and os.readlink(link) == str(real)
    assert UMesh.read(str(real)).to_json() == m.to_json()
    assert real.stat().st_mode & 0o7777 == 0o640


def test_devices_and_pipes_are_written_in_place(tmp_path):
    m = UMesh(np.array([[0.0, 0.0], [2.0, 0.0]]))
    null = tmp_path / "null.json"
    null.symlink_to("/dev/null")
    assert m.write(str(null)) is None
    assert null.is_symlink() and os.readlink(null) == "/dev/null"

    # The reader is another process: the write holds the interpreter until the pipe is open.
    fifo = tmp_path / "pipe.json"
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", str(fifo)], stdout=subprocess.PIPE, text=True)
    m.write(str(fifo))
    assert reader.communicate(timeout=60)[0] == m.to_json_pretty()
