\name{richness_exact}
\alias{richness_exact}
\title{Exact null distribution of richness}
\description{
The exact distribution of species richness in every site and group under
random placement of the table's individuals.
}
\usage{
richness_exact(comm, groups = NULL, taxa_are_rows = FALSE, group_column = NULL)
}
\arguments{
  \item{comm, groups, taxa_are_rows, group_column}{as in \code{\link{richness_test}}.}
}
\details{
The null model places the table's individuals over its sites at random:
every species keeps its abundance, every site its number of individuals,
and every placement is equally likely. It is the model of vegan's
\code{oecosimu} with \code{method = "r2dtable"} (tables with fixed margins,
Patefield 1981), and a site's null richness is the rarefied richness of
Hurlbert (1971) and Heck et al. (1975) at the site's size. A group's richness
is the number of species in any of its sites; its null is that of a random
subset of the individuals of the group's size.

The distribution is computed species by species, to full precision; at
depth, by a contour integral over the binomial embedding, with a bound on
its error computed as it runs; or by Daniels' (1954) saddlepoint
approximation of that embedding where neither can be had; far tails below the range of the
probabilities are found again in logs. Its mean and SD equal the closed form
of Heck et al. (1975).

The methods, with their accuracy, are described in the file \file{methods.md} installed with
the package (\code{system.file("methods.md", package = "nullrich")}), the same text as
\file{docs/methods.md} in the sources of nullrich, which the command line and the
Python package share.
}
\value{
A data frame in long form, one row for every richness that a column can hold
(sites, then groups), however small its probability: \code{column},
\code{richness}, \code{probability}, \code{p_at_most} (\eqn{P(R \le r)}) and
\code{p_at_least} (\eqn{P(R \ge r)}), each tail summed from its own end so that
small tails keep their accuracy, then \code{log10_probability},
\code{log10_p_at_most} and \code{log10_p_at_least}, and \code{error_bound}, a
bound computed at run time on the relative error of the row's probability and
both its tails (a bound on the rounding, about 1e-15 to 1e-11, where they are
exact but for rounding; \code{Inf} where no bound is known). A probability below the
range of a double is given as the smallest positive double, and its log10 says
how small it is. The columns are those of \code{nullrich-batch}'s distribution
file. Where some row's \code{error_bound} is above 1e-9, a warning of class
\code{nullrich_approximate_warning} says for how many.
}
\references{
Hurlbert, S. H. (1971). The nonconcept of species diversity: a critique and alternative parameters. \emph{Ecology} 52, 577--586.

Heck, K. L., van Belle, G. and Simberloff, D. (1975). Explicit calculation of the rarefaction diversity measurement and the determination of sufficient sample size. \emph{Ecology} 56, 1459--1461.

Daniels, H. E. (1954). Saddlepoint approximations in statistics. \emph{Annals of Mathematical Statistics} 25, 631--650.

Patefield, W. M. (1981). Algorithm AS 159: an efficient method of generating random r x c tables with given row and column totals. \emph{Applied Statistics} 30, 91--97.
}
\examples{
data(meadow)
exact <- richness_exact(meadow, meadow_groups)
subset(exact, column == "wet")
}
