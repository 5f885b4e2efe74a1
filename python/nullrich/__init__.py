"""nullrich: is the species richness of each site, and of each group of sites,
lower or higher than random placement of the same individuals gives?

The same library as the nullrich-batch program and the R package, so the
same seed gives the same numbers. Sites are rows, as in vegan; p-values are
(k + 1) / (passes + 1); quantiles are R's type 7.

As in scipy.stats, each call takes the table and its groups by position and
its options by keyword; richness_run() gives a RichnessResult (the report,
the global test, the curve, the distribution, the run's record and its
figures); the answers keep the table's own labels of its sites.

The null model, the p-values, the multiple tests, the exact distribution and
its saddlepoint, the global test and Coleman's curve, with their references,
are described in docs/methods.md of the nullrich sources, shared by every
face of nullrich.
"""

from ._calls import (
    ApproximationWarning,
    Figure,
    RichnessResult,
    RichnessRun,
    curve_figure_svg,
    pass_rows,
    richness_curve,
    richness_exact,
    richness_figure_svg,
    richness_null,
    richness_run,
    richness_test,
)
from ._core import VERSION as __version__
from ._core import Error, available_cores
from ._input import Community, ReadWarning, read_table
from ._tables import random_tables, random_tables_iter

__all__ = [
    "ApproximationWarning",
    "Community",
    "Error",
    "Figure",
    "ReadWarning",
    "RichnessResult",
    "RichnessRun",
    "available_cores",
    "curve_figure_svg",
    "pass_rows",
    "random_tables",
    "random_tables_iter",
    "read_table",
    "richness_curve",
    "richness_exact",
    "richness_figure_svg",
    "richness_null",
    "richness_run",
    "richness_test",
]
