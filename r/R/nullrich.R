# The exported calls. Input is checked here only where R's types need it
# (shape, type, names, groups, arguments); the counts are checked in C++ with
# the table reader's words, so that R and the batch tool refuse alike.

community_matrix <- function(comm) {
    if (is.data.frame(comm)) {
        for (j in seq_along(comm)) {
            column <- comm[[j]]
            if (!is.numeric(column))
                stop(sprintf("species \"%s\": counts are not numbers (%s)", names(comm)[j], class(column)[1]),
                     call. = FALSE)
        }
        sites <- row.names(comm)
        comm <- as.matrix(comm)
        rownames(comm) <- sites
    }
    if (!is.matrix(comm) || !is.numeric(comm))
        stop("comm must be a numeric matrix or data frame: sites as rows, species as columns", call. = FALSE)
    storage.mode(comm) <- "double"
    comm
}

names_or_blank <- function(names, n) {
    if (is.null(names)) rep("", n) else as.character(names)
}

# Groups numbered in order of first appearance, as the batch tool numbers a
# groups file's; NA and "" put a site in no group.
site_groups <- function(groups, n_sites) {
    if (is.null(groups)) return(list(index = rep(0L, n_sites), names = character()))
    if (!is.atomic(groups) || !is.null(dim(groups)))
        stop("groups must be a vector or factor with one entry per site", call. = FALSE)
    if (length(groups) != n_sites)
        stop(sprintf("groups has %d entries, expected %d (one per site)", length(groups), n_sites), call. = FALSE)
    values <- as.character(groups)
    none <- is.na(values) | values == ""
    group_names <- unique(values[!none])
    index <- match(values, group_names) - 1L
    index[none] <- length(group_names)
    list(index = as.integer(index), names = group_names)
}

prepare_run <- function(comm, groups) {
    comm <- community_matrix(comm)
    grouping <- site_groups(groups, nrow(comm))
    .nr_prepare(comm, names_or_blank(rownames(comm), nrow(comm)), names_or_blank(colnames(comm), ncol(comm)),
                grouping$index, grouping$names)
}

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

# Passes in chunks, with a progress bar in interactive sessions.
draw_passes <- function(run, passes, chunk = 500) {
    bar <- NULL
    if (interactive() && passes > chunk) {
        bar <- utils::txtProgressBar(max = passes, style = 3)
        on.exit(close(bar))
    }
    done <- 0
    while (done < passes) {
        step <- min(chunk, passes - done)
        .nr_draw(run, step)
        done <- done + step
        if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
    }
}

# "auto": the faster of shuffle and cells for this data set.
resolve_method <- function(run, method) {
    if (method == "auto") .nr_fastest_method(run) else method
}

start_passes <- function(run, passes, seed, method, threads, tally, kept) {
    check_method(run, method)
    seed <- choose_seed(seed, method)
    .nr_start_passes(run, method, as.integer(seed), thread_argument(threads), tally, kept)
    draw_passes(run, passes)
    as.integer(seed)
}

richness_test <- function(comm, groups = NULL, passes = 9999, exact = TRUE, seed = NULL,
                          method = c("auto", "shuffle", "cells", "rejection"), threads = NULL) {
    method <- match.arg(method)
    passes <- whole_number(passes, "passes", 0, 2^40)
    if (!is.logical(exact) || length(exact) != 1 || is.na(exact)) stop("exact must be TRUE or FALSE", call. = FALSE)
    run <- prepare_run(comm, groups)
    method <- resolve_method(run, method)
    used_seed <- NA_integer_
    if (passes > 0) used_seed <- start_passes(run, passes, seed, method, threads, tally = TRUE, kept = 0)
    if (exact) .nr_exact(run, thread_argument(threads))
    report <- as.data.frame(.nr_report(run), stringsAsFactors = FALSE)
    attr(report, "seed") <- used_seed
    attr(report, "method") <- method
    attr(report, "passes") <- passes
    attr(report, "n_sites") <- nrow(comm)
    class(report) <- c("nullrich_test", "data.frame")
    report
}

richness_null <- function(comm, groups = NULL, passes = 10000, seed = NULL,
                          method = c("auto", "shuffle", "cells", "rejection"), threads = NULL) {
    method <- match.arg(method)
    passes <- whole_number(passes, "passes", 0, .Machine$integer.max)
    run <- prepare_run(comm, groups)
    method <- resolve_method(run, method)
    used_seed <- start_passes(run, passes, seed, method, threads, tally = FALSE, kept = passes)
    rows <- .nr_rows(run)
    attr(rows, "seed") <- used_seed
    attr(rows, "method") <- method
    rows
}

richness_exact <- function(comm, groups = NULL) {
    run <- prepare_run(comm, groups)
    .nr_exact(run, 0L)
    as.data.frame(.nr_distribution(run), stringsAsFactors = FALSE)
}
