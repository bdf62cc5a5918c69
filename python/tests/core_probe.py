"""Where the oracle tests find the core's probe executables: the path in the environment
variable scripts/test sets, else the CI or the development build."""

import os
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]


def probe_path(name, env_var):
    env = os.environ.get(env_var)
    candidates = [pathlib.Path(env)] if env else []
    candidates += [ROOT / "build" / d / "core" / name for d in ("ci", "dev")]
    for c in candidates:
        if c.is_file() and os.access(c, os.X_OK):
            return c
    return None
