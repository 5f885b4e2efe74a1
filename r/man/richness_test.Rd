\name{richness_test}
\alias{richness_test}
\alias{nullrich_test}
\title{Observed species richness against random placement}
\description{
For every site and every group of sites, compares the observed number of
species with its null distribution under random placement: the individuals of
the table are placed in the sites at random, each species keeping its
abundance and each site its number of individuals. The null distribution comes
from seeded passes and, with \code{exact = TRUE}, exactly.
}
\usage{
richness_test(comm, groups = NULL, passes = 9999, exact = TRUE, seed = NULL,
              method = c("shuffle", "rejection"), threads = NULL)
}
\arguments{
  \item{comm}{a community table as vegan takes it: a numeric matrix or data
    frame with sites as rows and species as columns, holding whole counts of
    individuals (0 to 2147483647 in all).}
  \item{groups}{\code{NULL}, or a vector or factor with one entry per site
    naming its group; \code{NA} or \code{""} puts a site in no group. Groups
    are numbered in order of first appearance.}
  \item{passes}{the number of passes of the null model; 0 skips them.}
  \item{exact}{also compute the exact null distribution of every column.}
  \item{seed}{a signed 32-bit seed; \code{NULL} draws one from R's generator,
    so that \code{set.seed()} repeats a run. With \code{method = "rejection"}
    every seed from -1 up gives the same stream: use seeds below -1.}
  \item{method}{\code{"shuffle"} (fast, threaded) or \code{"rejection"} (the
    stream of the interactive nullrich program). Both draw the same null model.}
  \item{threads}{threads to use; \code{NULL} uses every core the process may
    run on.}
}
\value{
A data frame of class \code{nullrich_test}, one row per column (sites, then
groups), with the columns of \code{nullrich-batch --report}: \code{column},
\code{size} (individuals), \code{observed}; from the passes \code{mean},
\code{sd}, \code{ses}, \code{q025}, \code{median}, \code{q975} (type-7
quantiles) and \code{p_lower}, \code{p_upper}, \code{p_two_sided} as vegan's
\code{oecosimu} computes them; the closed-form \code{expected} and
\code{expected_sd}; and, with \code{exact = TRUE}, \code{exact_mean},
\code{exact_sd}, \code{exact_q025}, \code{exact_median}, \code{exact_q975},
\code{exact_ses}, \code{exact_p_lower}, \code{exact_p_upper},
\code{exact_p_two_sided}, and \code{exact_method} (\code{"exact"}, or
\code{"saddlepoint"} where the exact computation would cost too much). Fields that cannot be computed are \code{NA} (the
pass columns when \code{passes = 0}). The attributes \code{seed},
\code{method} and \code{passes} record the run; for the same table, seed,
method and passes the numbers are those of \code{nullrich-batch}.

Bad counts stop with the batch tool's message, e.g.
\code{site "m2", species "Briza": count is not a whole number: 2.5}.
Interrupting stops the run cleanly; interactive sessions show a progress bar.
}
\seealso{\code{\link{richness_null}}, \code{\link{richness_exact}},
  \code{\link{plot.nullrich_test}}}
\examples{
data(meadow)
result <- richness_test(meadow, meadow_groups, passes = 999, seed = -7)
result
plot(result)
}
