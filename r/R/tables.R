# Whole tables with fixed margins from nullrich's null model: r2dtable's
# law and calling convention, and a vegan null model for oecosimu.

margin_argument <- function(values, name) {
    if (!is.numeric(values) || is.matrix(values) || any(is.na(values)) || any(!is.finite(values)) ||
        any(values != floor(values)))
        nullrich_stop("invalid_argument", sprintf("%s: expected a vector of whole numbers", name))
    as.numeric(values)
}

# A seed from R's own generator, so that set.seed() repeats a draw.
table_seed <- function(seed) {
    if (is.null(seed)) return(sample.int(2147483647L, 1L) - 1L)
    seed <- whole_number(seed, "seed", -2147483647, 2147483647)
    as.integer(seed)
}

table_threads <- function(threads) thread_argument(threads, .nr_limits()[["table_threads"]])

draw_tables <- function(n, r, c, seed, threads) {
    n <- whole_number(n, "n", 0, .nr_limits()[["tables"]])
    .nr_random_tables(margin_argument(r, "r"), margin_argument(c, "c"), n, table_seed(seed), table_threads(threads))
}

random_tables <- function(n, r, c, seed = NULL, threads = NULL) {
    tables <- draw_tables(n, r, c, seed, threads)
    rows <- length(r)
    columns <- length(c)
    cells <- rows * columns
    lapply(seq_len(n), function(i) matrix(tables[(i - 1) * cells + seq_len(cells)], rows, columns))
}

nullrich_commsim <- function(threads = NULL) {
    if (!requireNamespace("vegan", quietly = TRUE))
        nullrich_stop("invalid_argument",
                      "nullrich_commsim() needs the vegan package (install.packages(\"vegan\"); Debian: r-cran-vegan)")
    threads <- table_threads(threads)
    vegan::commsim("nullrich", fun = function(x, n, nr, nc, rs, cs, ...) {
        tables <- .nr_random_tables(as.numeric(rs), as.numeric(cs), n, table_seed(NULL), threads)
        dim(tables) <- c(nr, nc, n)
        tables
    }, binary = FALSE, isSeq = FALSE, mode = "integer")
}
