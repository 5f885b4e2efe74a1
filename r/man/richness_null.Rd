\name{richness_null}
\alias{richness_null}
\title{Null richness of every site and group, pass by pass}
\description{
Draws passes of random placement (every species keeps its abundance, every
site its number of individuals) and returns the richness of every site and
group in each pass.
}
\usage{
richness_null(comm, groups = NULL, passes = 10000, seed = NULL,
              method = c("auto", "shuffle", "cells", "rejection"), threads = NULL,
              taxa_are_rows = FALSE)
}
\arguments{
  \item{comm, groups, seed, method, threads, taxa_are_rows}{as in \code{\link{richness_test}}.}
  \item{passes}{the number of passes.}
}
\value{
An integer matrix with one row per pass and one column per site, then per
group, named after them; the attributes \code{seed} and \code{method} record
the run. For the same seed and method its rows are those of
\code{nullrich-batch}'s results file.
}
\examples{
data(meadow)
null <- richness_null(meadow, meadow_groups, passes = 200, seed = -7)
dim(null)
colMeans(null)
}
