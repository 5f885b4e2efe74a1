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
              method = c("auto", "shuffle", "cells", "presence", "scatter", "rejection"),
              threads = NULL, taxa_are_rows = FALSE, group_column = NULL)
}
\arguments{
  \item{comm, groups, seed, method, threads, taxa_are_rows, group_column}{as in \code{\link{richness_test}}.}
  \item{passes}{the number of passes.}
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

The passes are drawn by the method asked: \code{"shuffle"} cuts a shuffle of
the individuals into site-sized blocks; \code{"cells"} splits each species
among the sites by exact hypergeometric draws (Stadlober 1990 beyond small
counts); \code{"presence"} does the same but places the most abundant species
last and draws only whether each is in each site, faster on deep tables
(from nullrich 0.2.0; never the automatic choice); \code{"scatter"} does as
\code{"presence"} but sends each individual of the species of few
individuals to a place drawn among the free ones, faster again on deep
tables (never the automatic choice); \code{"rejection"} is the interactive program's sampler and random
stream. Each pass draws from its own stream, chosen by the seed and the pass
number, so the rows do not depend on the threads.

The methods, with their accuracy, are described in the file \file{methods.md} installed with
the package (\code{system.file("methods.md", package = "nullrich")}), the same text as
\file{docs/methods.md} in the sources of nullrich, which the command line and the
Python package share.
}
\value{
An integer matrix with one row per pass and one column per site, then per
group, named after them; the attributes \code{seed} and \code{method} record
the run. For the same seed and method its rows are those of
\code{nullrich-batch}'s results file.
}
\references{
Patefield, W. M. (1981). Algorithm AS 159: an efficient method of generating random r x c tables with given row and column totals. \emph{Applied Statistics} 30, 91--97.

Oksanen, J. et al. \emph{vegan: Community Ecology Package}. R package; see \code{oecosimu} and \code{rarefy} there.

Stadlober, E. (1990). The ratio of uniforms approach for generating discrete random variates. \emph{Journal of Computational and Applied Mathematics} 31, 181--189.
}
\examples{
data(meadow)
null <- richness_null(meadow, meadow_groups, passes = 200, seed = -7)
dim(null)
colMeans(null)
}
