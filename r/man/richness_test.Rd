\name{richness_test}
\alias{richness_test}
\alias{nullrich_test}
\title{Observed species richness against random placement}
\description{
For every site and every group of sites, compares the observed number of
species with its null distribution under random placement: the individuals of
the table are placed in the sites at random, each species keeping its
abundance and each site its number of individuals. The null distribution comes
from seeded passes and, with \code{exact = TRUE}, exactly. The defaults are
those of \code{nullrich-batch}: 10000 passes, no exact distribution.
}
\usage{
richness_test(comm, groups = NULL, passes = 10000, exact = FALSE, seed = NULL,
              method = c("auto", "shuffle", "cells", "rejection"), threads = NULL,
              taxa_are_rows = FALSE, curve = FALSE, distribution = FALSE)
}
\arguments{
  \item{comm}{a community table as vegan takes it: a numeric matrix or data
    frame with sites as rows and species as columns (or taxa as rows, with
    \code{taxa_are_rows = TRUE}), holding whole counts of individuals (0 to
    2147483647 in all); or a phyloseq object or \code{otu_table}, whose own
    orientation is used. Sites without names are named \code{"1"} to
    \code{"n"}, as R shows a data frame's rows, and so are species without
    names. Counts, names (unique, not empty) and group labels are checked by
    the rules of \code{nullrich-batch}'s table reader, in its words. A data frame read by \code{read.csv(file)} without
    \code{row.names = 1}, whose first column \code{X} runs 1 to n, has that
    column dropped with a warning.}
  \item{groups}{\code{NULL}; a vector or factor naming each site's group,
    either in site order (unnamed, one entry per site) or named by site (then
    matched by name, and every site of the table must be named once); a data
    frame with \code{site} and \code{group} columns; or, for a phyloseq
    object, the name of a sample variable (e.g. \code{"SampleType"}).
    \code{NA}, \code{""}, \code{"NA"}, \code{"NaN"}, \code{"N/A"} and
    \code{"#N/A"} put a site in no group, as in a groups file; a group named
    like a site is refused. Groups are numbered in order of first appearance.}
  \item{passes}{the number of passes of the null model; 0 skips them (then
    give \code{exact = TRUE}).}
  \item{exact}{also compute the exact null distribution of every column.}
  \item{seed}{a signed 32-bit seed; \code{NULL} draws one from R's generator,
    so that \code{set.seed()} repeats a run. With \code{method = "rejection"}
    every seed from -1 up gives the same stream: use seeds below -1.}
  \item{method}{\code{"auto"} (the faster of the next two for the data),
    \code{"shuffle"} (fast, threaded; its cost grows with the individuals),
    \code{"cells"} (threaded; its cost grows with the table's cells, whatever
    the depth) or \code{"rejection"} (the stream of the interactive nullrich
    program). All draw the same null model; the attribute \code{method} names
    the one that ran.}
  \item{threads}{threads to use; \code{NULL} uses every core the process may
    run on.}
  \item{taxa_are_rows}{\code{TRUE} when \code{comm} is a matrix or data frame
    with taxa as rows and samples as columns (OTU tables). Ignored for phyloseq
    objects, which say so themselves.}
  \item{curve}{also compute Coleman's curve in the same run (the attribute
    \code{curve}, as \code{\link{richness_curve}} gives it), which
    \code{plot(x, type = "curve")} then draws without a second run.}
  \item{distribution}{also keep the exact distribution of every column (the
    attribute \code{distribution}, as \code{\link{richness_exact}} gives it).}
}
\value{
A data frame of class \code{nullrich_test}, one row per column (sites, then
groups), with the columns of \code{nullrich-batch --report}: \code{column},
\code{type} (\code{"site"} or \code{"group"}), \code{size} (individuals),
\code{observed}; from the passes \code{mean},
\code{sd}, \code{ses}, \code{q025}, \code{median}, \code{q975} (type-7
quantiles) and \code{p_lower}, \code{p_upper}, \code{p_two_sided} as vegan's
\code{oecosimu} computes them; the closed-form \code{expected} and
\code{expected_sd}; \code{p_bh} and \code{p_holm}, the two-sided p-values
(exact with \code{exact = TRUE}, else from the passes) adjusted among the
sites and among the groups as \code{p.adjust} does; \code{p_fwer}, the
Westfall-Young step-down adjustment from the joint passes, which accounts for
the sites sharing one placement (\code{NA} without passes; see the README of
nullrich-batch for its definition); and, with \code{exact = TRUE}, \code{exact_mean},
\code{exact_sd}, \code{exact_q025}, \code{exact_median}, \code{exact_q975},
\code{exact_ses}, \code{exact_p_lower}, \code{exact_p_upper},
\code{exact_p_two_sided}, \code{exact_log10_p_lower}, \code{exact_log10_p_upper},
\code{exact_log10_p_two_sided} (finite also where a p-value is below the range
of a double, which is then given as the smallest positive double), and
\code{exact_method} (\code{"exact"}, or
\code{"saddlepoint"} where the exact computation would cost too much). Fields that cannot be computed are \code{NA} (the
pass columns when \code{passes = 0}; \code{passes = 0} with
\code{exact = FALSE} computes nothing and is refused). The attributes \code{seed},
\code{method} and \code{passes} record the run, and \code{global} holds the
global test over the sites (see \code{\link{summary.nullrich_test}}); for the same table, seed,
method and passes the numbers are those of \code{nullrich-batch}.

A table that \code{nullrich-batch} refuses stops with the same cause, e.g.
\code{site "m2", species "Briza": count is not a whole number: 2.5}, or
\code{site "m2" is also site 1}.
Interrupting stops the run cleanly; interactive sessions show a progress bar.
}
\seealso{\code{\link{richness_null}}, \code{\link{richness_exact}},
  \code{\link{richness_curve}}, \code{\link{summary.nullrich_test}},
  \code{\link{plot.nullrich_test}}}
\examples{
data(meadow)
result <- richness_test(meadow, meadow_groups, passes = 999, exact = TRUE, seed = -7)
result
summary(result)
plot(result)
}
