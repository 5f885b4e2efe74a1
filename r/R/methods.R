# print() and plot() for richness_test()'s result. Both prefer the exact
# null distribution when it was computed, and fall back on the passes.

null_summary <- function(x) {
    use_exact <- "exact_mean" %in% names(x)
    pick <- function(field) if (use_exact) x[[paste0("exact_", field)]] else x[[field]]
    low <- pick("q025")
    high <- pick("q975")
    list(source = if (use_exact) "exact" else "passes", mean = pick("mean"), low = low, high = high,
         ses = pick("ses"), p = pick("p_two_sided"),
         outside = !is.na(low) & !is.na(high) & (x$observed < low | x$observed > high))
}

run_description <- function(x) {
    passes <- attr(x, "passes")
    parts <- character()
    if (!is.null(passes) && passes > 0)
        parts <- sprintf("%s passes (%s, seed %d)", format(passes, big.mark = ",", scientific = FALSE),
                         attr(x, "method"), attr(x, "seed"))
    if ("exact_mean" %in% names(x)) parts <- c(parts, "exact distribution")
    paste(parts, collapse = " and ")
}

REPORT_COLUMNS <- c("column", "size", "observed", "mean", "q025", "q975", "ses", "p_two_sided", "expected",
                    "expected_sd")

print.nullrich_test <- function(x, digits = 3, ...) {
    # A subset of the columns (x[, 1:4]) is an ordinary data frame.
    if (!all(REPORT_COLUMNS %in% names(x))) {
        print(as.data.frame(unclass(x), stringsAsFactors = FALSE), digits = digits, ...)
        return(invisible(x))
    }
    null <- null_summary(x)
    cat("Species richness against random placement:", run_description(x), "\n")
    if (all(is.na(null$mean))) {
        print(data.frame(column = x$column, size = x$size, observed = x$observed, expected = x$expected,
                         expected_sd = x$expected_sd), digits = digits, row.names = FALSE)
        return(invisible(x))
    }
    flag <- ifelse(null$outside, ifelse(x$observed < null$low, "<", ">"), "")
    table <- data.frame(column = x$column, size = x$size, observed = x$observed,
                        null_mean = round(null$mean, digits), interval = sprintf("%g-%g", null$low, null$high),
                        ses = round(null$ses, 2), p = formatC(null$p, digits = 2, format = "g"), flag = flag)
    print(table, row.names = FALSE)
    cat(sprintf("null: the %s; interval: 2.5%% to 97.5%%; < or >: observed outside it (%d of %d)\n",
                if (null$source == "exact") "exact distribution" else "passes", sum(null$outside), nrow(x)))
    invisible(x)
}

# Rows top to bottom: the sites, a gap, then the groups.
row_positions <- function(x) {
    n_sites <- attr(x, "n_sites")
    if (is.null(n_sites)) n_sites <- nrow(x)
    rows <- seq_len(nrow(x))
    position <- rows + ifelse(rows > n_sites, 1, 0)
    list(y = max(position) + 1 - position, gap = if (nrow(x) > n_sites) max(position) + 1 - (n_sites + 1) else NA)
}

plot.nullrich_test <- function(x, inside_col = "black", outside_col = "#D55E00", ...) {
    null <- null_summary(x)
    if (all(is.na(null$mean))) stop("no null distribution to plot: run richness_test() with passes or exact = TRUE")
    rows <- row_positions(x)
    colour <- ifelse(null$outside, outside_col, inside_col)
    symbol <- ifelse(null$outside, 19, 1)
    old <- graphics::par(mfrow = c(1, 2), mar = c(4, max(4, max(nchar(x$column)) * 0.55 + 1), 2, 1))
    on.exit(graphics::par(old))
    ylim <- c(0.5, max(rows$y) + 0.5)
    separate <- function() if (!is.na(rows$gap)) graphics::abline(h = rows$gap, col = "grey70", lty = 3)

    xlim <- range(c(null$low, null$high, x$observed), na.rm = TRUE)
    graphics::plot(NA, xlim = xlim, ylim = ylim, yaxt = "n", ylab = "", xlab = "species richness",
                   main = if (null$source == "exact") "Richness, exact null" else "Richness, null from passes", ...)
    graphics::axis(2, at = rows$y, labels = x$column, las = 1, cex.axis = 0.8)
    separate()
    graphics::segments(null$low, rows$y, null$high, rows$y, col = "grey40", lwd = 2)
    graphics::points(null$mean, rows$y, pch = "|", col = "grey20")
    graphics::points(x$observed, rows$y, pch = symbol, col = colour)

    ses_range <- range(c(null$ses, -2.5, 2.5), finite = TRUE)
    graphics::plot(NA, xlim = ses_range, ylim = ylim, yaxt = "n", ylab = "", xlab = "SES",
                   main = "Standardized effect size")
    graphics::axis(2, at = rows$y, labels = FALSE)
    separate()
    graphics::abline(v = 0, col = "grey40")
    graphics::abline(v = c(-1.96, 1.96), col = "grey40", lty = 2)
    graphics::points(null$ses, rows$y, pch = symbol, col = colour)
    invisible(x)
}

# The whole table at a glance: how many sites and groups fall below or above
# their null interval, and the global test over the sites.
summary.nullrich_test <- function(object, ...) {
    null <- null_summary(object)
    n_sites <- attr(object, "n_sites")
    if (is.null(n_sites)) n_sites <- nrow(object)
    is_site <- seq_len(nrow(object)) <= n_sites
    below <- null$outside & object$observed < null$low
    above <- null$outside & object$observed > null$high
    counts <- data.frame(type = c("site", "group"), n = c(sum(is_site), sum(!is_site)),
                         below_q025 = c(sum(below[is_site]), sum(below[!is_site])),
                         above_q975 = c(sum(above[is_site]), sum(above[!is_site])))
    structure(list(description = run_description(object), source = null$source, counts = counts,
                   global = attr(object, "global")),
              class = "summary.nullrich_test")
}

print.summary.nullrich_test <- function(x, digits = 4, ...) {
    cat("Species richness against random placement:", x$description, "\n")
    cat(sprintf("Below and above the null 95%% interval (%s):\n",
                if (x$source == "exact") "exact distribution" else "passes"))
    print(x$counts, row.names = FALSE)
    if (is.null(x$global)) {
        cat("No global test: it needs passes.\n")
    } else {
        cat("Global test over the sites, against the passes (p = (k + 1) / (passes + 1)):\n")
        print(x$global, digits = digits, row.names = FALSE)
    }
    invisible(x)
}
