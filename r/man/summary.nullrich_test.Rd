\name{summary.nullrich_test}
\alias{summary.nullrich_test}
\alias{print.summary.nullrich_test}
\title{The whole table at once: counts outside the null interval and the global test}
\description{
How many sites and groups fall below their null 2.5\% quantile or above their
97.5\% quantile (exact when the exact distribution was computed, else from the
passes), and the global test over the sites: the table of
\code{nullrich-batch --global}, one row per statistic
(\code{mean_site_richness}, \code{sites_below_q025}, \code{sites_above_q975})
with \code{observed}, the \code{mean}, \code{sd} and \code{ses} over the
passes, \code{p_lower}, \code{p_upper} and \code{p_two_sided} as
\code{oecosimu} computes them, and \code{expected}. Each statistic is computed
on the observed table and on every pass against thresholds fixed before the
passes: the exact quantiles with \code{exact = TRUE}, else the closed-form
expected value \eqn{\mp}{-/+} 1.959964 SD. The global test needs passes.
}
\usage{
\method{summary}{nullrich_test}(object, ...)
\method{print}{summary.nullrich_test}(x, digits = 4, ...)
}
\arguments{
  \item{object}{a result of \code{\link{richness_test}}.}
  \item{x}{a result of \code{summary}.}
  \item{digits}{significant digits of the global test's numbers.}
  \item{...}{ignored.}
}
\details{
Each global statistic is computed on the observed table and on every pass,
and tested against its distribution over the passes as vegan's
\code{oecosimu} does. Only the sites count: the groups repeat them. The
thresholds of \code{sites_below_q025} and \code{sites_above_q975} are fixed
before the passes (the exact quantiles with \code{exact = TRUE}, else the
closed form's mean and SD), so the test holds whichever is used.

The methods, with their accuracy, are described in the file \file{methods.md} installed with
the package (\code{system.file("methods.md", package = "nullrich")}), the same text as
\file{docs/methods.md} in the sources of nullrich, which the command line and the
Python package share.
}
\value{
\code{summary} returns a list of class \code{summary.nullrich_test}:
\code{counts}, a data frame of the sites and groups below and above their
interval, and \code{global}, the global test's data frame (\code{NULL}
without passes; it is also the attribute \code{"global"} of the test result).
\code{print} returns \code{x} invisibly.
}
\references{
Oksanen, J. et al. \emph{vegan: Community Ecology Package}. R package; see \code{oecosimu} and \code{rarefy} there.

Heck, K. L., van Belle, G. and Simberloff, D. (1975). Explicit calculation of the rarefaction diversity measurement and the determination of sufficient sample size. \emph{Ecology} 56, 1459--1461.
}
\seealso{\code{\link{richness_test}}}
\examples{
data(meadow)
result <- richness_test(meadow, meadow_groups, passes = 999, exact = TRUE, seed = -7)
summary(result)
}
