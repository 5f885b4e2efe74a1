\name{plot.nullrich_test}
\alias{plot.nullrich_test}
\alias{print.nullrich_test}
\title{Show a richness test}
\description{
\code{print} shows a compact table: observed richness, the null mean, the
null 95\% interval, the SES and the two-sided p-value, flagging with \code{<}
or \code{>} the columns outside their interval.

\code{plot} draws the figure of \code{nullrich-batch --plot}: for every site
and group, the null 95\% interval as a bar, the null mean as a tick and the
observed richness as a point, and in a second panel the standardized effect
size (SES) with a line at 0. A row whose two-sided p-value is at most 0.05 is a
filled diamond in vermillion in both panels, else an open circle; the
p-value is the exact one when the exact distribution was computed, else the
one from the passes, as in the report. The marks do not come from the SES:
on a discrete, skewed null an SES past 1.96 can have a p-value well above
0.05, so no lines are drawn at \eqn{\pm 1.96}. The groups come after the
sites as a block with a richness axis of its own. The SES axis keeps to the
values that are not far out (more than 3 interquartile ranges beyond the
quartiles); those sit at the axis's edge with their value beside them. A
legend names the marks.

\code{plot(x, type = "curve")} draws
Coleman's curve, as \code{nullrich-batch --plot-curve}: the expected richness
and the 95\% band of the null distribution (named exact or approximate, as
it is) against the number of individuals on a log axis, the
sites (circles) and groups (squares, named) as points; a point outside the
band at its own size is a filled diamond in vermillion. Sites with no
individuals have no place on a log axis and are left out. It uses the curve
of \code{richness_test(..., curve = TRUE)}, or else computes it from what the
result keeps of its table (the species' abundances and the sites' groups);
a subset of the result keeps neither, and then needs \code{curve =
richness_curve(comm, groups)}. Each group's name goes beside its point or as
near as is free, off the other names, the points and the curve, with a thin
line to its point when it had to go further. Where the band is narrower than
1.6 mm (a deep sequencing table) it is drawn that wide about its middle, and
the caption says so.

Both figures are laid out by the library, as \code{nullrich-batch} lays them
out: the marks, the 0.05 threshold, the axes' ranges and ticks, the SES
values beyond the axis, the blocks, the shortened labels, the legend's and
the caption's words. They are drawn to fit the device: the rows share its
height, and their labels shrink to half their size at most. A device too
small for that is refused with an error that gives the size the figure
needs, in inches (\code{pdf(width = , height = )}, or \code{png(..., units =
"in", res = )}); a larger device or a smaller \code{cex} draws it.
}
\usage{
\method{print}{nullrich_test}(x, digits = 3, ...)
\method{plot}{nullrich_test}(x, type = c("forest", "curve"), main = NULL, xlim = NULL,
     ses_xlim = NULL, curve = NULL, inside_col = "black", outside_col = "#D55E00", ...)
}
\arguments{
  \item{x}{a result of \code{\link{richness_test}}.}
  \item{digits}{digits for the null mean.}
  \item{type}{\code{"forest"}, the richness and SES panels; or \code{"curve"},
    Coleman's curve.}
  \item{main}{a title above the figure.}
  \item{xlim}{the richness axis of every block (forest), or the range of
    individuals (curve); by default each block's own range.}
  \item{ses_xlim}{the SES axis; by default the range of the values that are
    not far out, and at least \eqn{\pm 2.5}.}
  \item{curve}{for \code{type = "curve"}: the table of
    \code{\link{richness_curve}} for the same data; by default the one that
    \code{richness_test(..., curve = TRUE)} computed in the same run, else
    one computed from the result's own data.}
  \item{inside_col, outside_col}{outline colour of the points with p above
    0.05, and fill of those at or below it; the default pair stays distinct under
    colour-blindness, and the shapes differ too.}
  \item{...}{graphical parameters set with \code{\link[graphics]{par}} while
    the figure is drawn (\code{cex}, \code{family}, \dots); ignored by
    \code{print}.}
}
\details{
A row is marked when its two-sided p-value is at most 0.05 (the exact one when
the test has the exact columns; the rule of R's significance stars, so a p of
exactly 0.05, as 49 of 999 passes at or beyond the observed give, is marked),
not by its SES: the null of richness is discrete and skewed, so
\eqn{|SES| > 1.96} need not mean \eqn{p \le 0.05}.
The curve is Coleman's (1981), the closed form of rarefaction (Hurlbert 1971;
Heck et al. 1975).

The methods, with their accuracy, are described in the file \file{methods.md} installed with
the package (\code{system.file("methods.md", package = "nullrich")}), the same text as
\file{docs/methods.md} in the sources of nullrich, which the command line and the
Python package share.
}
\value{\code{x}, invisibly.}
\references{
Coleman, B. D. (1981). On random placement and species-area relations. \emph{Mathematical Biosciences} 54, 191--215.

Hurlbert, S. H. (1971). The nonconcept of species diversity: a critique and alternative parameters. \emph{Ecology} 52, 577--586.

Heck, K. L., van Belle, G. and Simberloff, D. (1975). Explicit calculation of the rarefaction diversity measurement and the determination of sufficient sample size. \emph{Ecology} 56, 1459--1461.
}
\examples{
data(meadow)
result <- richness_test(meadow, meadow_groups, passes = 0, exact = TRUE, curve = TRUE)
print(result)
plot(result)
plot(result, main = "Meadow plots, exact null", xlim = c(0, 9), cex = 0.9)
plot(result, type = "curve")
}
