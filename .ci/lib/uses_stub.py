"""A user's program as mypy --strict reads it against the installed stub (30-distribution.sh)."""
import numpy as np
from evokit.evotrak import evotrak

values = np.full((3, 1), np.nan)
reveal_type(evotrak(values, "best objective", True, save_path="./"))
