# print() and plot() for richness_test()'s result. Both prefer the exact
# null distribution when it was computed, and fall back on the passes.

null_summary <- function(x) {
    use_exact <- "exact_mean" %in% names(x)
    pick <- function(field) if (use_exact) x[[paste0("exact_", field)]] else x[[field]]
    low <- pick("q025")
    high <- pick("q975")
    list(source = if (use_exact) "exact" else "passes", mean = pick("mean"), low = low, high = high,
         ses = pick("ses"), p = pick(ALTERNATIVE_P[[alternative_of(x)]]),
         outside = !is.na(low) & !is.na(high) & (x$observed < low | x$observed > high))
}

# How the exact_* columns were found, as nullrich-batch says it: exact,
# approximate (an exact_method other than "exact", or a tail whose bound is
# more than an exact computation's rounding), or some of each, with the
# largest stated bound on the relative error of an approximate tail (the
# exact_error_bound column, where the report has it).
exactness <- function(x) {
    if (!"exact_method" %in% names(x)) return(NULL)
    rounding_only <- if ("exact_error_bound" %in% names(x)) {
        !is.na(x$exact_error_bound) & x$exact_error_bound <= .nr_exact_error_limit()
    } else TRUE
    approximate <- !is.na(x$exact_method) & (x$exact_method != "exact" | !rounding_only)
    bound <- if ("exact_error_bound" %in% names(x)) x$exact_error_bound[approximate] else rep(NA_real_, sum(approximate))
    list(exact = sum(!approximate), approximate = sum(approximate), bound = bound,
         noun = if (any(is_group_row(x))) "sites and groups" else "sites")
}

# Two significant digits, never below the bound.
rounded_up <- function(value) {
    step <- 10^(floor(log10(value)) - 1)
    up <- ceiling(value / step) * step
    text <- sprintf("%.1e", up)
    while (as.numeric(text) < value) {
        up <- up + step
        text <- sprintf("%.1e", up)
    }
    text
}

bound_words <- function(e) {
    if (length(e$bound) == 0 || any(!is.finite(e$bound))) return("no bound on its error stated")
    paste("relative error of the tail <=", rounded_up(max(e$bound)))
}

# "exact distribution", "approximate distribution (...)", or "distribution
# exact for 20 of 26 sites; approximate for 6 (...)"; "passes" without it.
null_words <- function(x) {
    if (null_summary(x)$source != "exact") return("passes")
    e <- exactness(x)
    if (is.null(e) || e$approximate == 0) return("exact distribution")
    if (e$exact == 0) return(sprintf("approximate distribution (%s)", bound_words(e)))
    sprintf("distribution exact for %d of %d %s; approximate for %d (%s)", e$exact, e$exact + e$approximate, e$noun,
            e$approximate, bound_words(e))
}

# The report's p-value of each alternative: the one that print() shows and
# that flags a row, and that p_bh, p_holm and p_fwer adjust.
ALTERNATIVE_P <- c(two.sided = "p_two_sided", less = "p_lower", greater = "p_upper")

alternative_of <- function(x) {
    alternative <- attr(x, "alternative")
    if (is.null(alternative)) "two.sided" else alternative
}

# "two-sided", "one-sided (less)" or "one-sided (greater)".
side_words <- function(x) {
    alternative <- alternative_of(x)
    if (alternative == "two.sided") "two-sided" else sprintf("one-sided (%s)", alternative)
}

# The legend's words for the p-value that flags a row.
p_words <- function(x) {
    p <- paste(side_words(x), "p")
    if (null_summary(x)$source != "exact") return(p)
    e <- exactness(x)
    if (is.null(e) || e$approximate == 0) return(paste("exact", p))
    if (e$exact == 0) paste("approximate", p) else paste("exact or approximate", p)
}

run_description <- function(x) {
    passes <- attr(x, "passes")
    parts <- character()
    if (!is.null(passes) && passes > 0)
        parts <- sprintf("%s passes (%s, seed %d)", format(passes, big.mark = ",", scientific = FALSE),
                         attr(x, "method"), attr(x, "seed"))
    if ("exact_mean" %in% names(x)) parts <- c(parts, null_words(x))
    text <- paste(parts, collapse = " and ")
    # Said only for a one-sided test, so that a two-sided run reads as it did.
    if (alternative_of(x) != "two.sided") text <- sprintf("%s; p %s", text, side_words(x))
    text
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
                null_words(x), sum(null$outside), nrow(x)))
    invisible(x)
}

# ---- plot(): the figures of nullrich-batch --plot and --plot-curve ----------

# Okabe & Ito (2008), safe for the common colour-vision deficiencies; the
# curve's band is sky blue at 55% on white, as nullrich-batch draws it.
SKY_BLUE <- "#56B4E9"
BLUE <- "#0072B2"
VERMILLION <- "#D55E00"
BAND <- "#A2D6F3"

# Marks come from the report's two-sided p-value (exact when computed), as
# nullrich-batch draws them, never from the SES or the interval: on a
# discrete, skewed null an SES past 1.96 can have p well above 0.05.
SIGNIFICANCE <- 0.05

is_group_row <- function(x) {
    if ("type" %in% names(x)) return(x$type == "group")
    n_sites <- attr(x, "n_sites")
    if (is.null(n_sites)) n_sites <- nrow(x)
    seq_len(nrow(x)) > n_sites
}

# What the figure marks, row by row: flagged (p < 0.05), and the SES axis,
# which keeps to the values that are not far out (Tukey: beyond 3
# interquartile ranges from the quartiles); the far-out ones sit at its edge.
forest_marks <- function(x, ses_xlim = NULL) {
    null <- null_summary(x)
    flagged <- !is.na(null$p) & null$p < SIGNIFICANCE
    ses <- null$ses
    if (is.null(ses_xlim)) {
        finite <- ses[is.finite(ses)]
        span <- c(-2.5, 2.5)
        if (length(finite) > 0) {
            quartiles <- stats::quantile(finite, c(0.25, 0.75), type = 7, names = FALSE)
            fence <- quartiles + c(-3, 3) * diff(quartiles)
            span <- range(span, finite[finite >= fence[1] & finite <= fence[2]])
        }
        ses_xlim <- padded(range(pretty(span)))
    }
    list(null = null, flagged = flagged, ses_xlim = ses_xlim,
         beyond = is.finite(ses) & (ses < ses_xlim[1] | ses > ses_xlim[2]))
}

# A margin of 3% each side, so that a point on an outer tick stays off the frame.
padded <- function(limits) limits + c(-1, 1) * 0.03 * diff(limits)

# Richness is a count: no fractional ticks.
whole_ticks <- function(limits) {
    ticks <- pretty(limits)
    ticks <- ticks[ticks == round(ticks)]
    if (length(ticks) < 2) ticks <- seq(ceiling(limits[1]), floor(limits[2]))
    ticks
}

mark_style <- function(flagged, inside_col, outside_col) {
    list(pch = ifelse(flagged, 23, 21), bg = ifelse(flagged, outside_col, "white"),
         col = ifelse(flagged, "black", inside_col), cex = ifelse(flagged, 1.3, 1))
}

# Alternate rows shaded, as in the SVG.
shade_rows <- function(n, limits) {
    shaded <- seq_len(n) %% 2 == 0
    if (any(shaded))
        graphics::rect(limits[1], n + 1 - which(shaded) - 0.5, limits[2], n + 1 - which(shaded) + 0.5,
                       col = "#F0F0F0", border = NA)
}

richness_panel <- function(x, rows, marks, limits, first, last, inside_col, outside_col) {
    null <- marks$null
    n <- length(rows)
    y <- n + 1 - seq_len(n)
    graphics::plot.new()
    graphics::plot.window(xlim = limits, ylim = c(0.4, n + 0.6), xaxs = "i", yaxs = "i")
    shade_rows(n, limits)
    ticks <- whole_ticks(limits)
    graphics::abline(v = ticks, col = "#DDDDDD", lwd = 0.8)
    graphics::segments(null$low[rows], y, null$high[rows], y, col = SKY_BLUE, lwd = 6, lend = 1)
    graphics::points(null$mean[rows], y, pch = "|", col = BLUE, cex = 1.2)
    style <- mark_style(marks$flagged[rows], inside_col, outside_col)
    graphics::points(x$observed[rows], y, pch = style$pch, bg = style$bg, col = style$col, cex = style$cex)
    graphics::axis(2, at = y, labels = x$column[rows], las = 1, tick = FALSE, cex.axis = 0.85)
    graphics::axis(3, at = ticks, cex.axis = 0.85, mgp = c(3, 0.5, 0))
    if (last) graphics::axis(1, at = ticks, cex.axis = 0.85, mgp = c(3, 0.5, 0))
    if (first) graphics::mtext("Species richness", side = 3, line = 1.8, cex = 0.9)
    if (last) graphics::mtext("Species richness", side = 1, line = 2, cex = 0.9)
    graphics::box()
}

ses_panel <- function(rows, marks, first, last, inside_col, outside_col) {
    limits <- marks$ses_xlim
    ses <- marks$null$ses[rows]
    n <- length(rows)
    y <- n + 1 - seq_len(n)
    graphics::plot.new()
    graphics::plot.window(xlim = limits, ylim = c(0.4, n + 0.6), xaxs = "i", yaxs = "i")
    shade_rows(n, limits)
    graphics::abline(v = pretty(limits), col = "#DDDDDD", lwd = 0.8)
    graphics::abline(v = 0, col = "#666666")
    shown <- is.finite(ses)
    edge <- pmin(pmax(ses, limits[1]), limits[2])
    style <- mark_style(marks$flagged[rows], inside_col, outside_col)
    graphics::points(edge[shown], y[shown], pch = style$pch[shown], bg = style$bg[shown], col = style$col[shown],
                     cex = style$cex[shown])
    beyond <- marks$beyond[rows]
    if (any(beyond))
        graphics::text(edge[beyond], y[beyond], formatC(ses[beyond], format = "f", digits = 1),
                       pos = ifelse(ses[beyond] < limits[1], 4, 2), cex = 0.75, col = "#333333")
    if (any(!shown)) graphics::text(0, y[!shown], "n/a", pos = 4, cex = 0.75, col = "#555555")
    graphics::axis(3, cex.axis = 0.85, mgp = c(3, 0.5, 0))
    if (last) graphics::axis(1, cex.axis = 0.85, mgp = c(3, 0.5, 0))
    if (first) graphics::mtext("Standardized effect size (SES)", side = 3, line = 1.8, cex = 0.9)
    if (last) graphics::mtext("Standardized effect size (SES)", side = 1, line = 2, cex = 0.9)
    graphics::box()
}

# Labels with a relation to 0.05 are plotmath, so that every device (pdf()
# included, whose fonts lack the signs) draws the sign itself.
p_label <- function(text, relation, value = 0.05) {
    switch(relation, ge = bquote(.(text) >= .(value)), lt = bquote(.(text) < .(value)),
           le = bquote(.(text) <= .(value)))
}

legend_panel <- function(entries, main) {
    graphics::par(mar = c(0, 0.5, if (is.null(main)) 0 else 1.8, 0.5))
    graphics::plot.new()
    if (!is.null(main)) graphics::title(main = main, line = 0.4, adj = 0)
    graphics::legend("left", legend = as.expression(entries$text), pch = entries$pch, pt.bg = entries$bg, col = entries$col,
                     lty = entries$lty, lwd = entries$lwd, pt.cex = entries$cex, ncol = 2, bty = "n",
                     cex = 0.85, seg.len = 1.6, x.intersp = 0.8)
}

# One line of a legend; `text` a string or a plotmath call.
legend_entry <- function(text, pch = NA, bg = NA, col = "black", lty = 0, lwd = 1, cex = 1) {
    entry <- data.frame(pch = pch, bg = bg, col = col, lty = lty, lwd = lwd, cex = cex, stringsAsFactors = FALSE)
    entry$text <- list(text)
    entry
}

plot_forest <- function(x, main, xlim, ses_xlim, inside_col, outside_col) {
    marks <- forest_marks(x, ses_xlim)
    null <- marks$null
    if (all(is.na(null$mean))) stop("no null distribution to plot: run richness_test() with passes or exact = TRUE")
    group <- is_group_row(x)
    blocks <- Filter(length, list(which(!group), which(group)))
    p <- p_words(x)
    entries <- rbind(legend_entry("null 95% interval", col = SKY_BLUE, lty = 1, lwd = 6),
                     legend_entry("null mean", pch = 124, col = BLUE),
                     legend_entry(p_label(paste0("observed, ", p), "ge"), pch = 21, bg = "white", col = inside_col),
                     legend_entry(p_label(paste0("observed, ", p), "lt"), pch = 23, bg = outside_col, cex = 1.3))
    if (any(marks$beyond))
        entries <- rbind(entries, legend_entry("SES beyond the axis: at its edge, with its value", pch = 21,
                                               bg = "white"))
    n_blocks <- length(blocks)
    panels <- matrix(c(1, 1, seq_len(2 * n_blocks) + 1), ncol = 2, byrow = TRUE)
    heights <- c(3 + if (is.null(main)) 0 else 1.8, vapply(blocks, length, 0) + 3.5)
    heights[length(heights)] <- heights[length(heights)] + 1.5
    graphics::layout(panels, heights = heights, widths = c(0.55, 0.45))
    legend_panel(entries, main)
    left <- max(4, max(nchar(x$column)) * 0.5 + 1)
    for (b in seq_len(n_blocks)) {
        rows <- blocks[[b]]
        first <- b == 1
        last <- b == n_blocks
        bottom <- if (last) 3.5 else 0.5
        graphics::par(mar = c(bottom, left, if (first) 3.2 else 2, 0.8))
        limits <- xlim
        if (is.null(limits)) limits <- padded(range(c(null$low[rows], null$high[rows], x$observed[rows]), na.rm = TRUE))
        richness_panel(x, rows, marks, limits, first, last, inside_col, outside_col)
        if (b == 2) graphics::mtext("Groups", side = 3, line = 0.5, at = graphics::par("usr")[1], adj = 1.2,
                                    font = 2, cex = 0.85)
        graphics::par(mar = c(bottom, 1, if (first) 3.2 else 2, 1))
        ses_panel(rows, marks, first, last, inside_col, outside_col)
    }
}

# The curve's band and its p-value as the legend names them, from
# richness_curve()'s "approximate" attribute; a curve that lost it (a
# subset) makes no claim either way.
band_words <- function(approximate) {
    if (is.null(approximate)) return(list(band = "95% band", p = "two-sided p"))
    if (!any(approximate)) return(list(band = "exact 95% band", p = "exact two-sided p"))
    if (all(approximate)) return(list(band = "approximate 95% band", p = "approximate two-sided p"))
    list(band = "95% band (exact or approximate)", p = "exact or approximate two-sided p")
}

plot_curve <- function(x, curve, main, xlim, inside_col, outside_col) {
    if (is.null(curve)) curve <- attr(x, "curve")
    if (is.null(curve))
        stop("plot(type = \"curve\") needs Coleman's curve: richness_test(..., curve = TRUE), or plot(x, type = ",
             "\"curve\", curve = richness_curve(comm, groups))", call. = FALSE)
    if (!is.data.frame(curve) || !all(c("size", "expected", "q025", "q975") %in% names(curve)))
        stop("curve: expected the data frame of richness_curve()", call. = FALSE)
    # The band is called what the curve's distribution was at its sizes.
    approximate <- attr(curve, "approximate")
    curve_rows <- which(curve$size >= 1)
    curve_rows <- curve_rows[order(curve$size[curve_rows])]
    curve <- curve[curve_rows, ]
    shown <- x$size >= 1
    at <- match(x$size, curve$size)
    outside <- !is.na(at) & (x$observed < curve$q025[at] | x$observed > curve$q975[at])
    group <- is_group_row(x)
    words <- band_words(if (is.null(approximate)) NULL else approximate[curve_rows])
    entries <- rbind(legend_entry(words$band, col = BAND, lty = 1, lwd = 8),
                     legend_entry("expected richness", col = BLUE, lty = 1, lwd = 2),
                     legend_entry("site inside the band", pch = 21, bg = "white", col = inside_col))
    if (any(group)) entries <- rbind(entries, legend_entry("group inside the band", pch = 22, bg = "white",
                                                           col = inside_col))
    entries <- rbind(entries, legend_entry(p_label(paste("outside the band:", words$p), "le"), pch = 23,
                                           bg = outside_col, cex = 1.3))
    graphics::layout(matrix(1:2, ncol = 1), heights = c(2.5 + if (is.null(main)) 0 else 1.8, 12))
    legend_panel(entries, main)
    graphics::par(mar = c(4, 4.5, 1, 1))
    if (is.null(xlim)) xlim <- range(c(1, curve$size, x$size[shown]))
    ylim <- c(0, max(c(curve$q975, curve$expected, x$observed[shown]), na.rm = TRUE))
    graphics::plot.new()
    graphics::plot.window(xlim = xlim, ylim = ylim, log = "x")
    graphics::abline(h = pretty(ylim), col = "#DDDDDD", lwd = 0.8)
    banded <- is.finite(curve$q025) & is.finite(curve$q975)
    graphics::polygon(c(curve$size[banded], rev(curve$size[banded])), c(curve$q025[banded], rev(curve$q975[banded])),
                      col = BAND, border = NA)
    graphics::lines(curve$size, curve$expected, col = BLUE, lwd = 2)
    style <- mark_style(outside, inside_col, outside_col)
    style$pch[group & !outside] <- 22
    for (groups in c(FALSE, TRUE)) {
        drawn <- shown & group == groups
        graphics::points(x$size[drawn], x$observed[drawn], pch = style$pch[drawn], bg = style$bg[drawn],
                         col = style$col[drawn], cex = style$cex[drawn])
    }
    # Groups at the same point share one label.
    named <- shown & group
    if (any(named)) {
        place <- paste(x$size[named], x$observed[named])
        first <- !duplicated(place)
        labels <- vapply(split(x$column[named], factor(place, levels = unique(place))), paste, "",
                         collapse = ", ")
        graphics::text(x$size[named][first], x$observed[named][first], labels, pos = 4, cex = 0.8)
    }
    graphics::axis(1)
    graphics::axis(2, las = 1)
    graphics::box()
    graphics::title(xlab = "Individuals (log scale)", ylab = "Species richness")
}

plot.nullrich_test <- function(x, type = c("forest", "curve"), main = NULL, xlim = NULL, ses_xlim = NULL,
                               curve = NULL, inside_col = "black", outside_col = "#D55E00", ...) {
    type <- match.arg(type)
    old <- graphics::par(no.readonly = TRUE)
    on.exit(graphics::par(old))
    if (...length() > 0) graphics::par(...)
    if (type == "curve") {
        plot_curve(x, curve, main, xlim, inside_col, outside_col)
    } else {
        plot_forest(x, main, xlim, ses_xlim, inside_col, outside_col)
    }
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
    structure(list(description = run_description(object), source = null_words(object), counts = counts,
                   global = attr(object, "global")),
              class = "summary.nullrich_test")
}

print.summary.nullrich_test <- function(x, digits = 4, ...) {
    cat("Species richness against random placement:", x$description, "\n")
    cat(sprintf("Below and above the null 95%% interval (%s):\n", x$source))
    print(x$counts, row.names = FALSE)
    if (is.null(x$global)) {
        cat("No global test: it needs passes.\n")
    } else {
        cat("Global test over the sites, against the passes (p = (k + 1) / (passes + 1)):\n")
        print(x$global, digits = digits, row.names = FALSE)
    }
    invisible(x)
}
