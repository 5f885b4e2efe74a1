# The exported calls. Input is checked here only where R's types need it
# (shape, type, groups matched by site name, arguments); the counts, names and
# group labels are checked by the library, so that R and nullrich-batch
# refuse alike and in the same words.

whole_number <- function(value, name, low, high) {
    if (!is.numeric(value) || length(value) != 1 || is.na(value) || value != floor(value) || value < low ||
        value > high)
        nullrich_stop("invalid_argument",
                      sprintf("%s: expected a whole number from %s to %s, got %s", name, format(low, scientific = FALSE),
                              format(high, scientific = FALSE), paste(format(value), collapse = " ")))
    value
}

thread_argument <- function(threads, most = .nr_limits()[["threads"]]) {
    if (is.null(threads)) return(0L)
    as.integer(whole_number(threads, "threads", 1, most))
}

# A seed from R's own generator, so that set.seed() repeats a run. Below -1,
# since the rejection method gives every seed from -1 up the same stream.
# NULL when no passes are drawn.
seed_argument <- function(seed, passes) {
    if (passes == 0) return(NULL)
    if (is.null(seed)) return(-sample.int(2147483646L, 1L) - 1L)
    seed <- whole_number(seed, "seed", -2147483648, 2147483647)
    # R's integers stop at -2147483647: this seed would be recorded as NA,
    # and the run could not be repeated from its own record.
    if (seed == -2147483648)
        nullrich_stop("invalid_argument",
                      "seed: -2147483648 cannot be recorded as an R integer; give a seed from -2147483647 to 2147483647")
    as.integer(seed)
}

# The library's run options from the calls' arguments, checked by its rules
# before the table is read.
run_options <- function(passes, exact = FALSE, seed = NULL, method = "auto", threads = NULL, ...) {
    options <- list(passes = passes, exact = exact, method = method, threads = thread_argument(threads),
                    seed = seed_argument(seed, passes), ...)
    .nr_check(options)
    options
}

# One run by the library: planned first, so that what cannot fit is refused
# before any work and the plan's warnings come before it; the exact
# distribution computed once for every answer asked; a progress bar in an
# interactive session.
run_library <- function(run, options) {
    plan <- .nr_plan(run, options)
    for (text in plan$warnings) nullrich_warning("plan", text)
    bar <- NULL
    if (options$passes > 0) {
        announce_passes(run, options$passes, plan$method, options$threads)
        if (interactive() && options$passes > 1) {
            bar <- utils::txtProgressBar(max = options$passes, style = 3)
            on.exit(close(bar))
        }
    }
    answers <- .nr_run(run, options, if (is.null(bar)) NULL else function(done) utils::setTxtProgressBar(bar, done))
    if (!is.null(bar)) utils::setTxtProgressBar(bar, options$passes)
    answers
}

# "40 s", "2 min", "3.5 h", "12 days": an estimate as nullrich-batch writes it.
rough_time <- function(seconds) {
    if (seconds < 90) return(sprintf("%.0f s", seconds))
    if (seconds < 90 * 60) return(sprintf("%.0f min", seconds / 60))
    if (seconds < 10 * 3600) return(sprintf("%.1f h", seconds / 3600))
    if (seconds < 48 * 3600) return(sprintf("%.0f h", seconds / 3600))
    sprintf("%.0f days", seconds / 86400)
}

# Before a run of passes that the cost model expects to take longer than 10
# s, an interactive session is told the estimate, as nullrich-batch tells it:
# "about 2 min for 9999 passes (cells method, 2 threads)". A rough guide: the
# model was measured on this project's machines, and a busy one is slower.
announce_passes <- function(run, passes, method, threads, shown = interactive()) {
    if (!shown) return(invisible())
    estimate <- .nr_passes_estimate(run, method, passes, thread_argument(threads))
    if (is.na(estimate[["seconds"]]) || estimate[["seconds"]] <= 10) return(invisible())
    used <- estimate[["threads"]]
    message(sprintf("about %s for %s passes (%s method, %d %s)", rough_time(estimate[["seconds"]]),
                    format(passes, scientific = FALSE), method, as.integer(used),
                    if (used == 1) "thread" else "threads"))
}

flag_argument <- function(value, name) {
    if (!is.logical(value) || length(value) != 1 || is.na(value))
        nullrich_stop("invalid_argument", name, " must be TRUE or FALSE")
    value
}

# match.arg(), refused as the package's other arguments are.
choice_argument <- function(value, choices, name) {
    if (identical(value, choices)) return(choices[1])
    if (!is.character(value) || length(value) != 1 || is.na(value) || !nzchar(value) ||
        is.na(pmatch(value, choices)))
        nullrich_stop("invalid_argument", sprintf("%s: expected one of %s, got %s", name,
                                                  paste0("\"", choices, "\"", collapse = ", "),
                                                  paste(deparse(value), collapse = " ")))
    choices[pmatch(value, choices)]
}

METHODS <- c("auto", "shuffle", "cells", "presence", "scatter", "rejection")
ALTERNATIVES <- c("two.sided", "less", "greater")

richness_test <- function(comm, groups = NULL, passes = 10000, exact = FALSE, seed = NULL,
                          method = c("auto", "shuffle", "cells", "presence", "scatter", "rejection"), threads = NULL,
                          taxa_are_rows = FALSE, curve = FALSE, distribution = FALSE,
                          alternative = c("two.sided", "less", "greater"), group_column = NULL) {
    method <- choice_argument(method, METHODS, "method")
    alternative <- choice_argument(alternative, ALTERNATIVES, "alternative")
    passes <- whole_number(passes, "passes", 0, .nr_limits()[["passes"]])
    exact <- flag_argument(exact, "exact")
    options <- run_options(passes, exact, seed, method, threads, report = TRUE, global = passes > 0,
                           curve = flag_argument(curve, "curve"), distribution = flag_argument(distribution, "distribution"),
                           alternative = alternative)
    run <- prepare_run(comm, groups, taxa_are_rows, group_column)
    answers <- run_library(run, options)
    report <- as.data.frame(answers$report, stringsAsFactors = FALSE)
    if (passes > 0) attr(report, "global") <- as.data.frame(answers$global, stringsAsFactors = FALSE)
    # From the same run, computed with the report's exact distribution: plot(type = "curve") and the
    # distribution need no second run.
    if (curve) attr(report, "curve") <- curve_table(answers$curve)
    if (distribution) attr(report, "distribution") <- distribution_table(answers)
    attr(report, "seed") <- answers$seed
    attr(report, "method") <- answers$method
    attr(report, "passes") <- passes
    attr(report, "alternative") <- alternative
    attr(report, "n_sites") <- attr(run, "n_sites")
    # What plot(type = "curve") needs to compute Coleman's curve without the table.
    attr(report, "margins") <- .nr_curve_data(run)
    class(report) <- c("nullrich_test", "data.frame")
    report
}

richness_null <- function(comm, groups = NULL, passes = 10000, seed = NULL,
                          method = c("auto", "shuffle", "cells", "presence", "scatter", "rejection"), threads = NULL,
                          taxa_are_rows = FALSE, group_column = NULL) {
    method <- choice_argument(method, METHODS, "method")
    passes <- whole_number(passes, "passes", 0, .Machine$integer.max)
    options <- run_options(passes, FALSE, seed, method, threads, rows = TRUE)
    run <- prepare_run(comm, groups, taxa_are_rows, group_column)
    answers <- run_library(run, options)
    rows <- answers$rows
    colnames(rows) <- .nr_columns(run)
    # With no passes the library takes no seed; one is drawn all the same, as before, so that R's stream moves alike.
    attr(rows, "seed") <- if (passes > 0) answers$seed else seed_argument(seed, 1)
    attr(rows, "method") <- answers$method
    rows
}

richness_exact <- function(comm, groups = NULL, taxa_are_rows = FALSE, group_column = NULL) {
    options <- run_options(0, distribution = TRUE)
    run <- prepare_run(comm, groups, taxa_are_rows, group_column)
    distribution_table(run_library(run, options))
}

# The distribution's rows as a data frame; a warning where some row's
# error_bound is above 1e-9, as nullrich-batch notes it.
distribution_table <- function(answers) {
    if (nzchar(answers$distribution_note)) nullrich_warning("approximate", answers$distribution_note)
    as.data.frame(answers$distribution, stringsAsFactors = FALSE)
}

# The curve's columns as nullrich-batch --curve writes them; whether each
# size's band is approximate, and the bound on its error, are attributes,
# not columns.
curve_table <- function(computed) {
    curve <- as.data.frame(computed[c("size", "expected", "sd", "q025", "q975")], stringsAsFactors = FALSE)
    attr(curve, "approximate") <- computed$approximate
    attr(curve, "error_bound") <- computed$error_bound
    curve
}

# Whole numbers of individuals, each from 1 up; the library refuses those
# beyond the table's total.
sizes_argument <- function(sizes) {
    if (is.null(sizes)) return(numeric())
    if (!is.numeric(sizes) || length(sizes) == 0 || anyNA(sizes) || any(!is.finite(sizes)) ||
        any(sizes != floor(sizes)) || any(sizes < 1) || any(sizes > 2^53)) {
        bad <- if (!is.numeric(sizes) || length(sizes) == 0) sizes
               else sizes[is.na(sizes) | !is.finite(sizes) | sizes != floor(sizes) | sizes < 1 | sizes > 2^53][1]
        nullrich_stop("invalid_argument", sprintf("sizes: expected whole numbers of individuals from 1 up, got %s",
                                                  paste(format(bad), collapse = " ")))
    }
    as.numeric(sizes)
}

richness_curve <- function(comm, groups = NULL, threads = NULL, taxa_are_rows = FALSE, sizes = NULL,
                           group_column = NULL) {
    options <- run_options(0, threads = threads, curve = TRUE, curve_sizes = sizes_argument(sizes))
    run <- prepare_run(comm, groups, taxa_are_rows, group_column)
    curve_table(run_library(run, options)$curve)
}
