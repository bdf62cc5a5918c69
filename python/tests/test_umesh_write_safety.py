"""UMesh.write never destroys the file it replaces: a write that fails or is killed part-way
leaves the old bytes (or, once finished, the complete new text) and no stray file."""
import os
import shlex
import shutil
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


HDF5 = ["med", "vtkhdf", "cgns"]


# Where the file-size limit stops a write: 20000 bytes into a large grid's file, while its values
# are written; one byte short of a small grid's HDF5 file, in the metadata the library writes
# only when it closes the file.
@pytest.mark.parametrize("ext, side", [(ext, 100) for ext in ["json", "yaml", "vtk", "vtu"] + HDF5] +
                         [(ext, 3) for ext in HDF5])
def test_a_write_failing_part_way_keeps_the_old_file(tmp_path, ext, side):
    target, old = old_file(tmp_path, ext)
    other = tmp_path / f"other.{ext}"
    proc = child(f"""
        import os, resource, signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        m = grid({side})
        limit = 20000
        if {side} < 10:
            m.write({str(other)!r})
            limit = os.path.getsize({str(other)!r}) - 1
            os.remove({str(other)!r})
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
        try:
            m.write({str(target)!r})
        except BaseException as err:
            print(type(err).__name__, err)
        print(open({str(target)!r}, "rb").read() == {old!r}, sorted(os.listdir({str(tmp_path)!r})))
        # The next writes of the process succeed, to the same path and to another.
        resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        m.write({str(target)!r})
        m.write({str(other)!r})
    """)
    out, err = proc.communicate(timeout=60)
    # The process ends normally: nothing of the failed write is left behind for the exit.
    assert proc.returncode == 0, err
    failure, kept = out.splitlines()
    expected = f'Hdf(could not write "{target}": ' if ext in HDF5 else "Encode("
    assert failure.startswith("FatalCallError ") and expected in failure and "File too large" in failure, out
    assert "0x" not in failure
    assert kept == f"True {[target.name]}"
    new = UMesh.read(str(target))
    assert new.blocks()["QUAD4"].shape == (side * side, 4)
    assert new.to_json() == UMesh.read(str(other)).to_json()


@pytest.mark.skipif(shutil.which("unshare") is None, reason="needs unshare to mount a filesystem of its own")
@pytest.mark.parametrize("ext", ["json", "vtu"] + HDF5)
def test_a_write_to_a_full_filesystem_keeps_the_old_file(tmp_path, ext):
    # The child mounts a filesystem of 256 KiB of its own, seen by nobody else, and fills it.
    small = tmp_path / "small"
    small.mkdir()
    target = small / f"target.{ext}"
    script = GRID + textwrap.dedent(f"""
        import os
        import numpy as np
        import velkranpy
        m = velkranpy.UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]))
        m.add_regular_block("TRI3", np.array([[0, 1, 2]], np.uint64))
        m.write({str(target)!r})
        old = open({str(target)!r}, "rb").read()
        try:
            grid(100).write({str(target)!r})
        except BaseException as err:
            print(type(err).__name__, err)
        print(open({str(target)!r}, "rb").read() == old, sorted(os.listdir({str(small)!r})))
    """)
    mount = f"mount -t tmpfs -o size=256k tmpfs {shlex.quote(str(small))} || exit 77; exec {sys.executable} -c \"$0\""
    proc = subprocess.run(["unshare", "--map-root-user", "--mount", "sh", "-c", mount, script], capture_output=True,
                          text=True, timeout=60)
    if proc.returncode == 77 or "unshare failed" in proc.stderr:
        pytest.skip("cannot mount a filesystem here: " + proc.stderr.strip())
    assert proc.returncode == 0, proc.stderr
    failure, kept = proc.stdout.splitlines()
    expected = f'Hdf(could not write "{target}": ' if ext in HDF5 else "Encode("
    assert failure.startswith("FatalCallError ") and expected in failure and "No space left on device" in failure, failure
    assert kept == f"True {[target.name]}"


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


# HDF5 files are written at random places: to a pipe or a device they go in one stream, once built.
@pytest.mark.parametrize("ext", ["json", "med"])
def test_devices_and_pipes_are_written_in_place(tmp_path, ext):
    m = UMesh(np.array([[0.0, 0.0], [2.0, 0.0]]))
    null = tmp_path / f"null.{ext}"
    null.symlink_to("/dev/null")
    assert m.write(str(null)) is None
    assert null.is_symlink() and os.readlink(null) == "/dev/null"

    # The reader is another process: the write holds the interpreter until the pipe is open.
    fifo = tmp_path / f"pipe.{ext}"
    received = tmp_path / f"received.{ext}"
    os.mkfifo(fifo)
    with open(received, "wb") as out:
        reader = subprocess.Popen(["cat", str(fifo)], stdout=out)
        m.write(str(fifo))
        assert reader.wait(timeout=60) == 0
    assert UMesh.read(str(received)).to_json() == m.to_json()
    if ext == "json":
        assert received.read_text() == m.to_json_pretty()


# A reader that reaches the file through a symbolic link while another process keeps replacing it
# sees the old file or the new one, whole: every read opens the file behind the link once.
@pytest.mark.parametrize("ext", HDF5)
def test_reads_through_a_link_see_one_whole_file_while_it_is_replaced(tmp_path, ext):
    namespace = {}
    exec(GRID, namespace)
    expected = set()
    for side in (2, 3):
        path = tmp_path / f"grid{side}.{ext}"
        namespace["grid"](side).write(str(path))
        expected.add(UMesh.read(str(path)).to_json())
    target, link, stop = tmp_path / f"t.{ext}", tmp_path / f"link.{ext}", tmp_path / "stop"
    shutil.copyfile(tmp_path / f"grid2.{ext}", target)
    link.symlink_to(target)
    writer = child(f"""
        import os
        meshes = [grid(2), grid(3)]
        print("writing", flush=True)
        n = 0
        while not os.path.exists({str(stop)!r}):
            meshes[n % 2].write({str(target)!r})
            n += 1
        print(n)
    """)
    try:
        assert writer.stdout.readline() == "writing\n"
        seen, failures, reads = set(), [], 0
        end = time.monotonic() + 2.5
        while time.monotonic() < end:
            reads += 1
            try:
                seen.add(UMesh.read(str(link)).to_json())
            except FatalCallError as err:
                failures.append(str(err))
    finally:
        stop.touch()
        out, err = writer.communicate(timeout=60)
    assert writer.returncode == 0, err
    assert not failures, f"{len(failures)} of {reads} reads failed, the first: {failures[0]}"
    assert seen == expected, f"{reads} reads during {out.strip()} writes"
