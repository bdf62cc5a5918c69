"""Field statistics from Python, end to end through FieldRef, on a field of 10M quadrangles, in the
same run: FieldRef.mean, std and integral against NumPy's mean, std and (values * measures).sum()
on the same values (and the measures the mesh gives, computed once for NumPy).

Each FieldRef call resolves the field's name and reduces the stored arrays in place, in the fixed
summation order; the integral also computes the measures of every element (which NumPy is handed
precomputed), a range at a time, weighting each value as it is summed. The best of seven runs is
reported; the integral's goal holds on one thread (VELKRAN_NUM_THREADS=1)."""

import sys

import numpy as np

import velkranpy
from peer_timing import best_seconds

SIDE = 3163  # nodes per axis: 3162 * 3162 quadrangles, about 10M


def field_mesh():
    axis = np.linspace(0.0, 1.0, SIDE) ** 1.5  # cells of different sizes, so measures vary
    m = velkranpy.build_cmesh(axis, axis)
    n = m.num_elements()
    i = np.arange(n, dtype=np.uint64)
    values = ((i * np.uint64(2654435761)) % np.uint64(4294967296)).astype(np.float64) / 4294967296.0
    m.fields["v"] = values
    return m, values


def main():
    m, values = field_mesh()
    fr = m.fields["v"]
    measures = m.measure()["QUAD4"]
    pairs = [
        ("mean", fr.mean, values.mean),
        ("std", fr.std, values.std),
        ("integral", fr.integral, lambda: (values * measures).sum()),
    ]
    for name, ours, peer in pairs:
        got, want = ours(), peer()
        if not np.isclose(got, want, rtol=1e-12, atol=0.0):
            print(f"bench_field_ref.py: {name} {got!r} differs from NumPy's {want!r}", file=sys.stderr)
            return 1
        t_ours, t_peer = best_seconds(7, ours), best_seconds(7, peer)
        goal = {"mean": " (goal: <= 1.5)", "integral": " (goal: <= 2.5 on one thread)"}.get(name, "")
        print(f"FieldRef.{name} of {len(values) / 1e6:.1f}M elements: velkran {t_ours:.4f} s, NumPy {t_peer:.4f} s, "
              f"ratio {t_ours / t_peer:.2f}{goal}")
    # What the integral spends on the measures that NumPy is handed: UMesh.measure computes the
    # same ones (and copies them into a NumPy array).
    print(f"FieldRef.integral: of which computing the measures, about {best_seconds(7, m.measure):.4f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
