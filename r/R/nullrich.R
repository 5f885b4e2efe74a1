# The exported calls. Input is checked here only where R's types need it
# (shape, type, groups matched by site name, arguments); the counts, names and
# group labels are checked by the library, so that R and nullrich-batch
# refuse alike and in the same words.

whole_number <- function(value, name, low, high) {
    if (!is.numeric(value) || length(value) != 1 || is.na(value) || value != floor(value) || value < low ||
        value > high)
        stop(sprintf("%s: expected a whole number from %s to %s, got %s", name, format(low, scientific = FALSE),
                     format(high, scientific = FALSE), paste(format(value), collapse = " ")), call. = FALSE)
    value
}

thread_argument <- function(threads) {
    if (is.null(threads)) return(0L)
    as.integer(whole_number(threads, "threads", 1, 1024))
}

# A seed from R's own generator, so that set.seed() repeats a run. Below -1,
# since the rejection method gives every seed from -1 up the same stream.
choose_seed <- function(seed, method) {
    if (is.null(seed)) return(-sample.int(2147483646L, 1L) - 1L)
    seed <- whole_number(seed, "seed", -2147483648, 2147483647)
    # R's integers stop at -2147483647: this seed would be recorded as NA,
    # and the run could not be repeated from its own record.
    if (seed == -2147483648)
        stop("seed: -2147483648 cannot be recorded as an R integer; give a seed from -2147483647 to 2147483647",
             call. = FALSE)
    if (method == "rejection" && seed > -1)
        warning(sprintf(paste("with the rejection method every seed from -1 up gives the stream of seed -1;",
                              "seed %d repeats it. Use seeds below -1 for distinct streams"), as.integer(seed)),
                call. = FALSE)
    seed
}

check_method <- function(run, method) {
    if (method != "rejection") return(invisible())
    problem <- .nr_rejection_problem(run)
    if (nzchar(problem)) stop(problem, "; the shuffle method has no such limit", call. = FALSE)
}

# Passes in runs of about a second each, so that the progress bar of an
# interactive session moves on deep tables too; the first run is short and
# measures the rate. With `keep`, the rows of the passes, else NULL.
draw_passes <- function(run, passes, keep = FALSE, seconds_per_run = 1) {
    bar <- NULL
    if (interactive() && passes > 1) {
        bar <- utils::txtProgressBar(max = passes, style = 3)
        on.exit(close(bar))
    }
    kept <- list()
    done <- 0
    step <- 64
    while (done < passes) {
        step <- min(step, passes - done)
        started <- proc.time()[["elapsed"]]
        rows <- .nr_draw(run, step, keep)
        if (keep) kept[[length(kept) + 1]] <- rows
        elapsed <- proc.time()[["elapsed"]] - started
        done <- done + step
        if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
        step <- if (elapsed > 0) max(1, min(4 * step, floor(step * seconds_per_run / elapsed))) else 4 * step
    }
    if (!keep) return(NULL)
    columns <- .nr_columns(run)
    rows <- if (length(kept) > 0) do.call(rbind, kept) else matrix(integer(), 0, length(columns))
    colnames(rows) <- columns
    rows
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

# "auto": the faster of shuffle and cells for this data set.
resolve_method <- function(run, method) {
    if (method == "auto") .nr_fastest_method(run) else method
}

# The passes from a seed; the seed used, and with `keep` the rows.
start_passes <- function(run, passes, seed, method, threads, tally, keep = FALSE) {
    check_method(run, method)
    seed <- choose_seed(seed, method)
    .nr_start_passes(run, method, as.integer(seed), thread_argument(threads), tally)
    announce_passes(run, passes, method, threads)
    list(seed = as.integer(seed), rows = draw_passes(run, passes, keep))
}

richness_test <- function(comm, groups = NULL, passes = 10000, exact = FALSE, seed = NULL,
                          method = c("auto", "shuffle", "cells", "rejection"), threads = NULL, taxa_are_rows = FALSE) {
    method <- match.arg(method)
    passes <- whole_number(passes, "passes", 0, 2^40)
    if (!is.logical(exact) || length(exact) != 1 || is.na(exact)) stop("exact must be TRUE or FALSE", call. = FALSE)
    if (passes == 0 && !exact)
        stop("passes = 0 draws nothing: give exact = TRUE for the exact null distribution alone", call. = FALSE)
    run <- prepare_run(comm, groups, taxa_are_rows)
    method <- resolve_method(run, method)
    used_seed <- NA_integer_
    # The exact distribution first: the joint tests over the passes take their statistics from it.
    if (exact) .nr_exact(run, thread_argument(threads))
    if (passes > 0) used_seed <- start_passes(run, passes, seed, method, threads, tally = TRUE)$seed
    report <- as.data.frame(.nr_report(run), stringsAsFactors = FALSE)
    if (passes > 0) attr(report, "global") <- as.data.frame(.nr_global(run), stringsAsFactors = FALSE)
    attr(report, "seed") <- used_seed
    attr(report, "method") <- method
    attr(report, "passes") <- passes
    attr(report, "n_sites") <- attr(run, "n_sites")
    class(report) <- c("nullrich_test", "data.frame")
    report
}

richness_null <- function(comm, groups = NULL, passes = 10000, seed = NULL,
                          method = c("auto", "shuffle", "cells", "rejection"), threads = NULL, taxa_are_rows = FALSE) {
    method <- match.arg(method)
    passes <- whole_number(passes, "passes", 0, .Machine$integer.max)
    run <- prepare_run(comm, groups, taxa_are_rows)
    method <- resolve_method(run, method)
    drawn <- start_passes(run, passes, seed, method, threads, tally = FALSE, keep = TRUE)
    rows <- drawn$rows
    attr(rows, "seed") <- drawn$seed
    attr(rows, "method") <- method
    rows
}

richness_exact <- function(comm, groups = NULL, taxa_are_rows = FALSE) {
    run <- prepare_run(comm, groups, taxa_are_rows)
    .nr_exact(run, 0L)
    as.data.frame(.nr_distribution(run), stringsAsFactors = FALSE)
}

richness_curve <- function(comm, groups = NULL, threads = NULL, taxa_are_rows = FALSE) {
    run <- prepare_run(comm, groups, taxa_are_rows)
    computed <- .nr_curve(run, thread_argument(threads))
    curve <- as.data.frame(computed[c("size", "expected", "sd", "q025", "q975")], stringsAsFactors = FALSE)
    # An attribute, not a column: the columns are those of nullrich-batch --curve.
    attr(curve, "approximate") <- computed$approximate
    curve
}
