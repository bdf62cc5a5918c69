"""The tour in examples/ keeps running: it reads the shipped mesh and writes it back as YAML."""
import pathlib
import subprocess
import sys

TOUR = pathlib.Path(__file__).resolve().parents[2] / "examples" / "tour.py"


def test_tour_runs_and_writes_yaml(tmp_path):
    out = tmp_path / "plate.yaml"
    done = subprocess.run([sys.executable, str(TOUR), str(out)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "PGON   1 poly element(s) of [6] nodes" in done.stdout
    assert "TRI3   hot      elements [2, 3]" in done.stdout
    assert out.read_text().startswith("coords:\n")
