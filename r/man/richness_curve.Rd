\name{richness_curve}
\alias{richness_curve}
\title{Coleman's curve: expected richness against the number of individuals}
\description{
The species richness expected under random placement for a given number of
individuals, with its standard deviation and the 95\% band of its exact
distribution: the curve of Coleman (1981), with the sites and groups of the
table as points on it.
}
\usage{
richness_curve(comm, groups = NULL, threads = NULL, taxa_are_rows = FALSE, sizes = NULL,
               group_column = NULL)
}
\arguments{
  \item{comm, taxa_are_rows}{a community table, as in \code{\link{richness_test}}.}
  \item{groups, group_column}{as in \code{\link{richness_test}}; the groups' sizes join the curve.}
  \item{threads}{threads for the exact distribution; \code{NULL} uses every
    core the process may run on.}
  \item{sizes}{\code{NULL}, or the numbers of individuals at which to
    evaluate the curve, as vegan's \code{rarefy(x, sample)} takes them: whole
    numbers from 1 to the table's total, as \code{nullrich-batch
    --curve-sizes} takes them. The curve is computed at those sizes alone,
    exactly, sorted and each once; a size that is not a whole number, below 1
    or beyond the total is refused.}
}
\details{
The expected richness and its SD for n individuals are the closed form of
rarefaction (Hurlbert 1971; Heck et al. 1975), as vegan's
\code{rarefy(x, n, se = TRUE)} gives them; under random placement this is
Coleman's (1981) curve. The 95\% band comes from the exact distribution of
richness at each size, computed in the same pass over the species as
\code{\link{richness_exact}}.

The methods, with their accuracy, are described in the file \file{methods.md} installed with
the package (\code{system.file("methods.md", package = "nullrich")}), the same text as
\file{docs/methods.md} in the sources of nullrich, which the command line and the
Python package share.
}
\value{
The table of \code{nullrich-batch --curve}: a data frame with columns
\code{size}, \code{expected}, \code{sd}, \code{q025} and \code{q975}, one row
for every distinct size of a site or group and for 100 sizes spaced evenly on
a log scale from 1 to the total number of individuals (rounded to whole
numbers, each once, in increasing order), or with \code{sizes} one row for
each of those sizes, in increasing order. \code{expected} and \code{sd} are
the closed form, as vegan's \code{rarefy(colSums(comm), size, se = TRUE)};
\code{q025} and \code{q975} are the smallest richness r with
\eqn{P(R \le r) \ge 0.025}{P(R <= r) >= 0.025}, and \eqn{\ge 0.975}{>= 0.975},
under the exact distribution. The attribute \code{approximate} says, size by
size, where that distribution came from an approximation (the saddlepoint,
or a bound on its error beyond 1e-9) rather than the exact computation, and
the attribute \code{error_bound} gives each size's bound on the relative error
of its distribution (\code{NA} where none is known); \code{plot(type = "curve")}
names the band accordingly, and its caption states the largest bound.
}
\references{
Coleman, B. D. (1981). On random placement and species-area relations. \emph{Mathematical Biosciences} 54, 191--215.

Hurlbert, S. H. (1971). The nonconcept of species diversity: a critique and alternative parameters. \emph{Ecology} 52, 577--586.

Heck, K. L., van Belle, G. and Simberloff, D. (1975). Explicit calculation of the rarefaction diversity measurement and the determination of sufficient sample size. \emph{Ecology} 56, 1459--1461.

Oksanen, J. et al. \emph{vegan: Community Ecology Package}. R package; see \code{oecosimu} and \code{rarefy} there.
}
\seealso{\code{\link{richness_test}}, and \code{\link{plot.nullrich_test}} with
\code{type = "curve"}, which draws this table with the sites and groups.}
\examples{
data(meadow)
curve <- richness_curve(meadow, meadow_groups)
head(curve)
# At chosen depths only, as rarefy(colSums(meadow), c(10, 50, 100), se = TRUE):
richness_curve(meadow, sizes = c(10, 50, 100))
# The figure of nullrich-batch --plot-curve:
plot(richness_test(meadow, meadow_groups, passes = 0, exact = TRUE), type = "curve", curve = curve)
# Or by hand:
plot(expected ~ size, data = curve, log = "x", type = "l", ylim = range(curve$q025, curve$q975),
     xlab = "individuals", ylab = "species richness")
lines(q025 ~ size, data = curve, lty = 2)
lines(q975 ~ size, data = curve, lty = 2)
points(rowSums(meadow), rowSums(meadow > 0))
}
