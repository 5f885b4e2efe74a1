\name{random_tables}
\alias{random_tables}
\alias{nullrich_commsim}
\title{Random tables with fixed row and column sums}
\description{
Draws whole tables under the null model: every table with the given row and
column sums, with the law of \code{\link{r2dtable}}. \code{nullrich_commsim()}
gives the same sampler as a vegan null model, for \code{oecosimu},
\code{nullmodel} and \code{simulate} with any statistic.
}
\usage{
random_tables(n, r, c, seed = NULL, threads = NULL)
nullrich_commsim(threads = NULL)
}
\arguments{
  \item{n}{the number of tables.}
  \item{r, c}{the row sums and the column sums: whole numbers of 0 or more, with the same total, at most 2147483647.}
  \item{seed}{a whole number from -2147483647 to 2147483647; \code{NULL} takes one from R's generator, so that \code{set.seed()} repeats a draw.}
  \item{threads}{the threads to draw on; \code{NULL}, every core. The tables do not depend on it.}
}
\details{
Every table with row sums \code{r} and column sums \code{c} is drawn with
probability \eqn{\prod_i r_i! \prod_j c_j! / (N! \prod_{ij} x_{ij}!)}, that of
placing the \eqn{N} individuals at random with the margins kept (Patefield
1981): the law of \code{r2dtable}, of vegan's \code{"r2dtable"} null model and
of SciPy's \code{random_table}. A table is drawn one of two ways, whichever a
cost model finds faster for the margins; both give this law. Deep tables
(many individuals in each cell) split each entry of the longer margin among
those of the shorter by exact hypergeometric draws down a binary tree (by
Stadlober's ratio of uniforms beyond small counts, each individual of a
small count placed on its own), the entries of few individuals placed last,
individual by individual among the free places; tables with few individuals
beside their cells are drawn by Boyett's (1979) shuffle of the individuals.

Table \eqn{k} of a seed has a random stream of its own, so that the tables
are the same for any \code{threads}, and the same as those of the Python
package's \code{random_tables(r, c, n, seed=seed)} (there \code{[k - 1]}) for
the same seed.

\code{nullrich_commsim()} returns \code{vegan::commsim("nullrich", ...)} with
\code{binary = FALSE}, \code{isSeq = FALSE} and \code{mode = "integer"}: the
null model of \code{method = "r2dtable"}, drawn by nullrich. Its seeds come
from R's generator, so that \code{set.seed()} before \code{oecosimu} or
\code{simulate} repeats them. It needs the vegan package, which nullrich only
suggests.
}
\value{
\code{random_tables}: a list of \code{n} integer matrices, \code{length(r)} by
\code{length(c)}, as \code{r2dtable} returns. \code{nullrich_commsim}: a
\code{commsim} object.
}
\references{
Patefield, W. M. (1981). Algorithm AS 159: an efficient method of generating random r x c tables with given row and column totals. \emph{Applied Statistics} 30, 91--97.

Boyett, J. M. (1979). Algorithm AS 144: random R x C tables with given row and column totals. \emph{Applied Statistics} 28, 329--332.

Stadlober, E. (1990). The ratio of uniforms approach for generating discrete random variates. \emph{Journal of Computational and Applied Mathematics} 31, 181--189.

Oksanen, J. et al. \emph{vegan: Community Ecology Package}. R package; see \code{commsim}, \code{nullmodel} and \code{oecosimu} there.
}
\examples{
tables <- random_tables(3, c(3, 2, 5), c(4, 4, 2), seed = 42)
tables[[1]]
sapply(tables, rowSums)
if (requireNamespace("vegan", quietly = TRUE)) {
    data(meadow)
    m <- vegan::nullmodel(meadow, nullrich_commsim())
    sims <- simulate(m, nsim = 5, seed = 1)
    dim(sims)
}
}
