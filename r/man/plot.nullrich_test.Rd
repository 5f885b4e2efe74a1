\name{plot.nullrich_test}
\alias{plot.nullrich_test}
\alias{print.nullrich_test}
\title{Show a richness test}
\description{
\code{print} shows a compact table: observed richness, the null mean, the
null 95\% interval, the SES and the two-sided p-value, flagging with \code{<}
or \code{>} the columns outside their interval. \code{plot} draws two panels:
the null 95\% interval of every site and group as a segment with the null mean
as a tick and the observed richness as a point (filled, in a second colour,
when outside the interval), and the standardized effect sizes with lines at 0
and \eqn{\pm 1.96}. Sites come first, then the groups, set apart. Both use the
exact distribution when it was computed, else the passes.
}
\usage{
\method{print}{nullrich_test}(x, digits = 3, ...)
\method{plot}{nullrich_test}(x, inside_col = "black", outside_col = "#D55E00", ...)
}
\arguments{
  \item{x}{a result of \code{\link{richness_test}}.}
  \item{digits}{digits for the null mean.}
  \item{inside_col, outside_col}{colours of observed values inside and outside
    the null interval; the default pair stays distinct under colour-blindness.}
  \item{...}{further arguments to the first panel's \code{plot}; ignored by
    \code{print}.}
}
\value{\code{x}, invisibly.}
\examples{
data(meadow)
result <- richness_test(meadow, meadow_groups, passes = 0)
print(result)
plot(result)
}
