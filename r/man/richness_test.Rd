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
              method = c("auto", "shuffle", "cells", "presence", "scatter", "rejection"),
              threads = NULL, taxa_are_rows = FALSE, curve = FALSE, distribution = FALSE,
              alternative = c("two.sided", "less", "greater"), group_column = NULL)
}
\arguments{
  \item{comm}{a community table as vegan takes it: a numeric matrix or data
    frame with sites as rows and species as columns (or taxa as rows, with
    \code{taxa_are_rows = TRUE}), holding whole counts of individuals (0 to
    2147483647 a cell, 68719476735 in all: beyond 2147483647 in all the
    \code{"cells"} method is used); a phyloseq object or \code{otu_table}, whose own
    orientation is used; or the path of a BIOM file (2.1 in HDF5, or 1.0 in
    JSON), whose samples are the sites (groups then name sample ids). Sites without names are named \code{"1"} to
    \code{"n"}, as R shows a data frame's rows, and so are species without
    names. Counts, names (unique, not empty) and group labels are checked by
    the rules of \code{nullrich-batch}'s table reader, in its words. A data frame read by \code{read.csv(file)} without
    \code{row.names = 1}, whose first column \code{X} runs 1 to n, has that
    column dropped with a warning.}
  \item{groups}{\code{NULL}; a vector or factor naming each site's group,
    either in site order (unnamed, one entry per site) or named by site (then
    matched by name, and every site of the table must be named once); a data
    frame with \code{site} and \code{group} columns (every site named once
    too, unlike a groups file of \code{nullrich-batch}, which names only the
    sites it groups); or, for a phyloseq
    object, the name of a sample variable (e.g. \code{"SampleType"}).
    \code{NA}, \code{""}, \code{"NA"}, \code{"NaN"}, \code{"N/A"} and
    \code{"#N/A"} put a site in no group, as in a groups file. A file's path
    is not read: give \code{read.csv(path)}. A group named
    like a site is refused. Groups are numbered in order of first appearance.
    A data frame of sample metadata (more than two columns, or two beside row
    names that name the sites) needs \code{group_column}.}
  \item{passes}{the number of passes of the null model; 0 skips them (then
    give \code{exact = TRUE}).}
  \item{exact}{also compute the exact null distribution of every column.}
  \item{seed}{a signed 32-bit seed; \code{NULL} draws one from R's generator,
    so that \code{set.seed()} repeats a run. With \code{method = "rejection"}
    every seed from -1 up gives the same stream: use seeds below -1. -2147483648
    is refused: an R integer cannot record it.}
  \item{method}{\code{"auto"} (the faster of the next two for the data),
    \code{"shuffle"} (fast, threaded; its cost grows with the individuals),
    \code{"cells"} (threaded; its cost grows with the table's cells, whatever
    the depth), \code{"presence"} (as \code{"cells"}, faster on deep tables: the
    most abundant species are drawn present or not, last; from nullrich 0.2.0,
    never the automatic choice), \code{"scatter"} (as \code{"presence"},
    each individual of the rare species sent to a free place; fastest on deep
    tables, never the automatic choice) or \code{"rejection"} (the stream of the interactive nullrich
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
  \item{alternative}{the side of the tests, as in vegan's \code{oecosimu}:
    \code{"two.sided"} (the default), \code{"less"} (richness lower than
    random placement gives) or \code{"greater"}; may be abbreviated. It
    chooses the p-value that \code{p_bh}, \code{p_holm} and \code{p_fwer}
    adjust and that \code{print()} and \code{plot()} show: \code{p_two_sided},
    \code{p_lower} or \code{p_upper} (their \code{exact_*} forms with
    \code{exact = TRUE}). The report keeps all three p-values and gains no
    column; the attribute \code{alternative} records it.}
  \item{group_column}{the column of \code{groups}, a data frame of sample
    metadata, that holds the groups; the sites are its row names, or its first
    column when that names the table's sites and the row names do not (as
    \code{read.csv} without \code{row.names} or qiime2R's
    \code{read_q2metadata} give it). With a BIOM file and no \code{groups},
    the sample metadata of that name (BIOM 2.1 \code{sample/metadata/NAME},
    BIOM 1.0 \code{columns[i].metadata.NAME}), numbers written in their
    shortest exact form; with a phyloseq object, its sample variable. Which
    columns were taken is said in a message.}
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

From the passes come the mean, SD, SES and type-7 quantiles (Hyndman and
Fan 1996), and the p-values of \code{oecosimu}, \eqn{(k + 1)/(passes + 1)}.
With \code{exact = TRUE} the exact distribution of each column's richness
gives the \code{exact_*} columns, exactly (at depth by a contour integral
whose error is bounded as it runs), or by Daniels' (1954) saddlepoint
approximation where even that gives no bound (\code{exact_method} says
which, and \code{exact_error_bound} bounds the error; see Value). The
saddlepoint's own error was measured on test tables, not bounded; its rows
carry the bound of their tails found apart by the contour integral, else
\code{Inf}. \code{p_bh} and \code{p_holm} are the
adjustments of Benjamini and Hochberg (1995) and of Holm (1979) within the
sites and within the groups; \code{p_fwer} is the step-down adjustment of
Westfall and Young (1993) computed from the joint passes, which accounts for
the sites sharing one placement.

With \code{alternative = "less"} or \code{"greater"} the adjustments start
from that side's p-value, \code{oecosimu}'s \eqn{(k + 1)/(passes + 1)} with
\eqn{k} the passes at or below (at or above) the observed richness, or the
exact tail; \code{p_fwer} then ranks the joint passes by the same side (the
exact tail of each column, minP, with \code{exact = TRUE}; else the signed
standardized distance from the closed-form mean, maxT), and is still never
below the one-sided p-value it adjusts. The default keeps every number of
the two-sided test.

The methods, with their accuracy, are described in the file \file{methods.md} installed with
the package (\code{system.file("methods.md", package = "nullrich")}), the same text as
\file{docs/methods.md} in the sources of nullrich, which the command line and the
Python package share.
}
\value{
A data frame of class \code{nullrich_test}, one row per column (sites, then
groups), with the columns of \code{nullrich-batch --report}: \code{column},
\code{type} (\code{"site"} or \code{"group"}), \code{size} (individuals),
\code{observed}; from the passes \code{mean},
\code{sd}, \code{ses}, \code{q025}, \code{median}, \code{q975} (type-7
quantiles) and \code{p_lower}, \code{p_upper}, \code{p_two_sided} as vegan's
\code{oecosimu} computes them; the closed-form \code{expected} and
\code{expected_sd}; \code{p_bh} and \code{p_holm}, the p-values of the
alternative (two-sided by default; exact with \code{exact = TRUE}, else from
the passes) adjusted among the sites and among the groups as
\code{p.adjust} does; \code{p_fwer}, the
Westfall-Young step-down adjustment from the joint passes, which accounts for
the sites sharing one placement, never below the p-value that
\code{p_bh} and \code{p_holm} adjust (\code{NA} without passes; see Details for its
definition); and, with \code{exact = TRUE}, \code{exact_mean},
\code{exact_sd}, \code{exact_q025}, \code{exact_median}, \code{exact_q975},
\code{exact_ses}, \code{exact_p_lower}, \code{exact_p_upper},
\code{exact_p_two_sided}, \code{exact_log10_p_lower}, \code{exact_log10_p_upper},
\code{exact_log10_p_two_sided} (finite also where a p-value is below the range
of a double, which is then given as the smallest positive double),
\code{exact_error_bound}, and \code{exact_method} (\code{"exact"}, or
\code{"saddlepoint"} where the exact computation gives no bound: the method
of the column's distribution, so an \code{"exact"} row observed in a far
tail that took the saddlepoint's values has an \code{exact_error_bound}
above 1e-9, or \code{Inf}, and is approximate).
\code{exact_error_bound} is a bound, computed at run time, on the relative
error of the row's exact p-values (the two tails at the observed richness,
and so the two-sided p-value and the log10 columns): a bound on the rounding
where they are exact but for rounding (about 1e-15 to 1e-11); the bound an
exact count states on its own error; \code{Inf} where no bound is known.
A row is called exact when its \code{exact_method} is \code{"exact"} and its
\code{exact_error_bound} is at most 1e-9 (the library's
\code{EXACT_ERROR_LIMIT}); the \code{exact_*} values of any other row are
approximate, and \code{print()}, \code{summary()} and \code{plot()} say so,
with the stated bound. Fields that cannot be computed are \code{NA} (the
pass columns when \code{passes = 0}; \code{passes = 0} with
\code{exact = FALSE} computes nothing and is refused). The attributes \code{seed},
\code{method}, \code{passes} and \code{alternative} record the run, and \code{global} holds the
global test over the sites (see \code{\link{summary.nullrich_test}}); for the same table, seed,
method and passes the numbers are those of \code{nullrich-batch}.

A table that \code{nullrich-batch} refuses stops with the same cause, e.g.
\code{site "m2", species "Briza": count is not a whole number: 2.5}, or
\code{site "m2" is also site 2: site 5 repeats the name}. Errors and warnings are conditions with
classes (see \code{\link{nullrich_error}}), so \code{tryCatch(...,
nullrich_invalid_data_error = function(e) ...)} catches refused tables
only.
Interrupting stops the run cleanly; interactive sessions show a progress bar.
}
\references{
Patefield, W. M. (1981). Algorithm AS 159: an efficient method of generating random r x c tables with given row and column totals. \emph{Applied Statistics} 30, 91--97.

Hurlbert, S. H. (1971). The nonconcept of species diversity: a critique and alternative parameters. \emph{Ecology} 52, 577--586.

Heck, K. L., van Belle, G. and Simberloff, D. (1975). Explicit calculation of the rarefaction diversity measurement and the determination of sufficient sample size. \emph{Ecology} 56, 1459--1461.

Oksanen, J. et al. \emph{vegan: Community Ecology Package}. R package; see \code{oecosimu} and \code{rarefy} there.

Hyndman, R. J. and Fan, Y. (1996). Sample quantiles in statistical packages. \emph{The American Statistician} 50, 361--365.

Daniels, H. E. (1954). Saddlepoint approximations in statistics. \emph{Annals of Mathematical Statistics} 25, 631--650.

Benjamini, Y. and Hochberg, Y. (1995). Controlling the false discovery rate: a practical and powerful approach to multiple testing. \emph{Journal of the Royal Statistical Society B} 57, 289--300.

Holm, S. (1979). A simple sequentially rejective multiple test procedure. \emph{Scandinavian Journal of Statistics} 6, 65--70.

Westfall, P. H. and Young, S. S. (1993). \emph{Resampling-Based Multiple Testing}. Wiley.
}
\seealso{\code{\link{richness_null}}, \code{\link{richness_exact}},
  \code{\link{richness_curve}}, \code{\link{summary.nullrich_test}},
  \code{\link{plot.nullrich_test}}}
\examples{
data(meadow)
result <- richness_test(meadow, meadow_groups, passes = 999, exact = TRUE, seed = -7)
result
# Is any site poorer in species than random placement gives?
poorer <- richness_test(meadow, passes = 999, exact = TRUE, seed = -7, alternative = "less")
poorer[, c("column", "exact_p_lower", "p_holm", "p_fwer")]
summary(result)
plot(result)
}
