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
#
# What the figures show is the library's layout, the one nullrich-batch
# draws: the marks (p at most 0.05), the SES axis and the values beyond it,
# the blocks, the shortened labels, the ticks, the legend's and the
# caption's words. Here it is drawn in base graphics, sized to the device.

# Okabe & Ito (2008), safe for the common colour-vision deficiencies; the
# curve's band is sky blue at 55% on white, as nullrich-batch draws it.
SKY_BLUE <- "#56B4E9"
BLUE <- "#0072B2"
VERMILLION <- "#D55E00"
BAND <- "#A2D6F3"

is_group_row <- function(x) {
    if ("type" %in% names(x)) return(x$type == "group")
    n_sites <- attr(x, "n_sites")
    if (is.null(n_sites)) n_sites <- nrow(x)
    seq_len(nrow(x)) > n_sites
}

# The library's typeset signs as the fonts of every device have them.
device_text <- function(text) {
    Encoding(text) <- "UTF-8"
    text <- gsub("\u2212", "-", text, fixed = TRUE)
    gsub("\u2026", "...", text, fixed = TRUE)
}

figure_caption <- function(x, main) {
    passes <- attr(x, "passes")
    if (is.null(passes)) passes <- 0
    seed <- attr(x, "seed")
    method <- attr(x, "method")
    ran <- passes > 0
    list(passes = passes, exact = "exact_mean" %in% names(x),
         seed = if (ran && length(seed) == 1 && !is.na(seed)) as.character(seed) else "",
         method = if (ran && length(method) == 1) method else "", title = if (is.null(main)) "" else main,
         alternative = alternative_of(x))
}

# The report's columns as the library reads them.
report_fields <- function(x) {
    fields <- lapply(as.list(unclass(x)), function(column) if (is.numeric(column)) as.numeric(column) else column)
    fields$column <- as.character(x$column)
    fields$type <- ifelse(is_group_row(x), "group", "site")
    fields$observed <- as.integer(x$observed)
    fields
}

forest_layout <- function(x, main = NULL) {
    layout <- .nr_richness_layout(report_fields(x), figure_caption(x, main))
    layout$rows$label <- device_text(layout$rows$label)
    layout$rows$ses_value <- device_text(layout$rows$ses_value)
    layout$ses$tick_labels <- device_text(layout$ses$tick_labels)
    layout$caption <- device_text(layout$caption)
    layout
}

# What the figure marks, row by row, by the library's rules: flagged (p <=
# 0.05), and the SES axis, which keeps to the values that are not far out;
# the far-out ones sit at its edge. A given `ses_xlim` replaces the axis.
forest_marks <- function(x, ses_xlim = NULL, layout = forest_layout(x)) {
    null <- null_summary(x)
    if (is.null(ses_xlim)) {
        ses_xlim <- c(layout$ses$low, layout$ses$high)
        beyond <- layout$rows$ses_beyond
    } else {
        beyond <- is.finite(null$ses) & (null$ses < ses_xlim[1] | null$ses > ses_xlim[2])
    }
    list(null = null, flagged = layout$rows$flagged, ses_xlim = ses_xlim, beyond = beyond, layout = layout)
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

# An axis's ticks and labels: the layout's, or round ones over limits given.
axis_ticks <- function(axis, limits, whole) {
    if (is.null(limits)) return(list(limits = c(axis$low, axis$high), at = axis$ticks, labels = axis$tick_labels))
    at <- if (whole) whole_ticks(limits) else pretty(limits)
    list(limits = limits, at = at, labels = format(at, trim = TRUE))
}

richness_panel <- function(x, rows, marks, ticks, label_cex, first, last, titles, inside_col, outside_col) {
    null <- marks$null
    n <- length(rows)
    y <- n + 1 - seq_len(n)
    limits <- ticks$limits
    graphics::plot.new()
    graphics::plot.window(xlim = limits, ylim = c(0.5, n + 0.5), xaxs = "i", yaxs = "i")
    shade_rows(n, limits)
    graphics::abline(v = ticks$at, col = "#DDDDDD", lwd = 0.8)
    graphics::segments(null$low[rows], y, null$high[rows], y, col = SKY_BLUE, lwd = 6 * label_cex / 0.85, lend = 1)
    graphics::points(null$mean[rows], y, pch = "|", col = BLUE, cex = 1.2 * label_cex / 0.85)
    style <- mark_style(marks$flagged[rows], inside_col, outside_col)
    graphics::points(pmin(pmax(x$observed[rows], limits[1]), limits[2]), y, pch = style$pch, bg = style$bg,
                     col = style$col, cex = style$cex * label_cex / 0.85)
    graphics::axis(2, at = y, labels = marks$layout$rows$label[rows], las = 1, tick = FALSE, cex.axis = label_cex,
                   mgp = c(3, 0.3, 0))
    graphics::axis(3, at = ticks$at, labels = ticks$labels, cex.axis = 0.85, mgp = c(3, 0.5, 0))
    if (last) graphics::axis(1, at = ticks$at, labels = ticks$labels, cex.axis = 0.85, mgp = c(3, 0.5, 0))
    if (first) graphics::mtext(titles$richness, side = 3, line = 1.8, cex = 0.9)
    if (last) graphics::mtext(titles$richness, side = 1, line = 2, cex = 0.9)
    graphics::box()
}

ses_panel <- function(rows, marks, ticks, label_cex, first, last, titles, inside_col, outside_col) {
    limits <- ticks$limits
    ses <- marks$null$ses[rows]
    n <- length(rows)
    y <- n + 1 - seq_len(n)
    graphics::plot.new()
    graphics::plot.window(xlim = limits, ylim = c(0.5, n + 0.5), xaxs = "i", yaxs = "i")
    shade_rows(n, limits)
    graphics::abline(v = ticks$at, col = "#DDDDDD", lwd = 0.8)
    graphics::abline(v = 0, col = "#666666")
    shown <- is.finite(ses)
    edge <- pmin(pmax(ses, limits[1]), limits[2])
    style <- mark_style(marks$flagged[rows], inside_col, outside_col)
    graphics::points(edge[shown], y[shown], pch = style$pch[shown], bg = style$bg[shown], col = style$col[shown],
                     cex = style$cex[shown] * label_cex / 0.85)
    beyond <- marks$beyond[rows]
    if (any(beyond)) {
        values <- marks$layout$rows$ses_value[rows][beyond]
        written <- ifelse(nzchar(values), values, formatC(ses[beyond], format = "f", digits = 1))
        graphics::text(edge[beyond], y[beyond], written, pos = ifelse(ses[beyond] < limits[1], 4, 2),
                       cex = 0.75 * label_cex / 0.85, col = "#333333")
    }
    if (any(!shown)) graphics::text(0, y[!shown], "n/a", pos = 4, cex = 0.75 * label_cex / 0.85, col = "#555555")
    graphics::axis(3, at = ticks$at, labels = ticks$labels, cex.axis = 0.85, mgp = c(3, 0.5, 0))
    if (last) graphics::axis(1, at = ticks$at, labels = ticks$labels, cex.axis = 0.85, mgp = c(3, 0.5, 0))
    if (first) graphics::mtext(titles$ses, side = 3, line = 1.8, cex = 0.9)
    if (last) graphics::mtext(titles$ses, side = 1, line = 2, cex = 0.9)
    graphics::box()
}

# Labels with a relation to 0.05 are plotmath, so that every device (pdf()
# included, whose fonts lack the signs) draws the sign itself.
p_label <- function(text, relation, value = 0.05) {
    switch(relation, ge = bquote(.(text) >= .(value)), lt = bquote(.(text) < .(value)),
           le = bquote(.(text) <= .(value)))
}

# The layout's legend words, with their signs as plotmath.
legend_words <- function(text) {
    text <- device_text(text)
    for (sign in c("\u2265", "\u2264")) {
        at <- regexpr(paste0(" ", sign, " "), text, fixed = TRUE)
        if (at > 0) {
            head <- substr(text, 1, at - 1)
            tail <- substr(text, at + 3, nchar(text))
            return(if (sign == "\u2265") bquote(.(head) >= .(tail)) else bquote(.(head) <= .(tail)))
        }
    }
    text
}

# One line of a legend; `text` a string or a plotmath call.
legend_entry <- function(text, pch = NA, bg = NA, col = "black", lty = 0, lwd = 1, cex = 1) {
    entry <- data.frame(pch = pch, bg = bg, col = col, lty = lty, lwd = lwd, cex = cex, stringsAsFactors = FALSE)
    entry$text <- list(text)
    entry
}

# The layout's legend items drawn with the keys that nullrich-batch draws.
legend_entries <- function(legend, inside_col, outside_col) {
    entries <- lapply(seq_along(legend$key), function(i) {
        text <- legend_words(legend$text[i])
        switch(legend$key[i],
               interval = legend_entry(text, col = SKY_BLUE, lty = 1, lwd = 6),
               mean = legend_entry(text, pch = 124, col = BLUE),
               inside = , site = legend_entry(text, pch = 21, bg = "white", col = inside_col),
               outside = legend_entry(text, pch = 23, bg = outside_col, cex = 1.3),
               beyond = legend_entry(text, pch = 21, bg = "white"),
               band = legend_entry(text, col = BAND, lty = 1, lwd = 8),
               expected = legend_entry(text, col = BLUE, lty = 1, lwd = 2),
               group = legend_entry(text, pch = 22, bg = "white", col = inside_col),
               legend_entry(text))
    })
    do.call(rbind, entries)
}

# Text is measured in the device's own font; a viewer that substitutes
# another (DejaVu Sans for Helvetica) sets it up to a tenth wider.
FONT_SLACK <- 0.88

# Two columns of legend when they fit the device's width, else one.
legend_columns <- function(entries, width) {
    widest <- max(vapply(entries$text, function(text) graphics::strwidth(text, units = "inches", cex = 0.85), 0))
    if (2 * (widest + 0.5) <= FONT_SLACK * width) 2 else 1
}

legend_height <- function(entries, columns, main, csi) {
    (ceiling(nrow(entries) / columns) * 1.25 * 0.85 + 0.5 + if (is.null(main)) 0 else 1.6) * csi
}

legend_panel <- function(entries, main, columns) {
    graphics::par(mai = c(0, 0.1, 0, 0.1))
    graphics::plot.new()
    if (!is.null(main)) graphics::title(main = main, line = -1.2, adj = 0)
    graphics::legend(if (is.null(main)) "left" else "bottomleft", legend = as.expression(entries$text),
                     pch = entries$pch, pt.bg = entries$bg, col = entries$col, lty = entries$lty, lwd = entries$lwd,
                     pt.cex = entries$cex, ncol = columns, bty = "n", cex = 0.85, seg.len = 1.6, x.intersp = 0.8)
}

# The caption in lines no wider than the device, at `cex`.
wrapped_lines <- function(text, inches, cex) {
    words <- strsplit(text, " ", fixed = TRUE)[[1]]
    lines <- character()
    line <- ""
    for (word in words) {
        candidate <- if (nzchar(line)) paste(line, word) else word
        if (nzchar(line) && graphics::strwidth(candidate, units = "inches", cex = cex) > inches) {
            lines <- c(lines, line)
            line <- word
        } else {
            line <- candidate
        }
    }
    c(lines, line)
}

caption_panel <- function(lines, cex) {
    graphics::par(mai = c(0, 0.1, 0, 0.1))
    graphics::plot.new()
    graphics::plot.window(xlim = c(0, 1), ylim = c(length(lines) + 0.3, 0.3), xaxs = "i", yaxs = "i")
    graphics::text(0, seq_along(lines), lines, adj = c(0, 0.5), cex = cex, col = "#333333")
}

# Refuses a device too small for the figure, saying the size it needs,
# rather than letting a block collapse or labels vanish.
device_fits <- function(what, needed, device) {
    if (all(device >= needed - 1e-9)) return(invisible())
    needed <- ceiling(needed * 10 - 1e-9) / 10  # a size given as enough must be enough
    size <- pmax(device, needed)
    nullrich_stop("invalid_argument", sprintf(paste0("plot(): %s needs a device of at least %.1f x %.1f in (width x height); this one is ",
                        "%.1f x %.1f in: open a larger one, e.g. pdf(width = %.1f, height = %.1f) or ",
                        "png(width = %.1f, height = %.1f, units = \"in\", res = 96), or give a smaller cex"),
                 what, needed[1], needed[2], device[1], device[2], size[1], size[2], size[1], size[2]))
}

# Rows at least this high, in lines of text: below it labels would overlap.
LEAST_LABEL_CEX <- 0.5
ROW_LINES <- 1.15

plot_forest <- function(x, main, xlim, ses_xlim, inside_col, outside_col) {
    marks <- forest_marks(x, ses_xlim, forest_layout(x, main))
    layout <- marks$layout
    if (all(is.na(marks$null$mean)))
        nullrich_stop("invalid_argument", "no null distribution to plot: run richness_test() with passes or exact = TRUE")
    blocks <- Filter(function(block) block$last >= block$first, layout$blocks)
    n_blocks <- length(blocks)
    entries <- legend_entries(layout$legend, inside_col, outside_col)
    csi <- graphics::par("csi")
    device <- graphics::par("din")
    label_width <- max(graphics::strwidth(c(layout$rows$label, layout$groups_heading), units = "inches",
                                          cex = 0.85)) + 0.15
    caption <- wrapped_lines(layout$caption, FONT_SLACK * (device[1] - 0.2), 0.7)
    # Heights in inches: the legend, each block's margins, the caption; the rows share what is left.
    columns <- legend_columns(entries, device[1] - 0.2)
    legend_height <- legend_height(entries, columns, main, csi)
    tops <- ifelse(seq_len(n_blocks) == 1, 3.2, 2.2) * csi
    bottoms <- ifelse(seq_len(n_blocks) == n_blocks, 3.4, 0.4) * csi
    caption_height <- (length(caption) * 0.7 * 1.25 + 0.4) * csi
    fixed <- legend_height + sum(tops) + sum(bottoms) + caption_height
    n_rows <- nrow(x)
    least_row <- ROW_LINES * LEAST_LABEL_CEX * csi
    needed <- c(label_width * LEAST_LABEL_CEX / 0.85 + 2 * 1.2 + 0.5, fixed + n_rows * least_row)
    device_fits(sprintf("the figure of %d rows", n_rows), needed, device)
    pitch <- (device[2] - fixed) / n_rows
    label_cex <- min(0.85, pitch / (ROW_LINES * csi))
    label_width <- label_width * label_cex / 0.85
    block_heights <- tops + bottoms + vapply(blocks, function(block) block$last - block$first + 1, 0) * pitch
    heights <- c(legend_height, block_heights, caption_height)
    rest <- device[1] - label_width - 0.1
    widths <- c(label_width + 0.55 * rest, 0.45 * rest)
    panels <- rbind(c(1, 1), matrix(seq_len(2 * n_blocks) + 1, ncol = 2, byrow = TRUE), 2 * n_blocks + 2)
    # layout() shrinks the text of a figure of three rows or more; the sizes above are for the text as it was.
    cex <- graphics::par("cex")
    graphics::layout(panels, heights = graphics::lcm(heights * 2.54), widths = graphics::lcm(widths * 2.54))
    graphics::par(cex = cex)
    legend_panel(entries, main, columns)
    titles <- list(richness = layout$richness_title, ses = layout$ses_title)
    ses_ticks <- axis_ticks(layout$ses, ses_xlim, FALSE)
    for (b in seq_len(n_blocks)) {
        block <- blocks[[b]]
        rows <- seq(block$first, block$last)
        first <- b == 1
        last <- b == n_blocks
        graphics::par(mai = c(bottoms[b], label_width, tops[b], 0.1))
        richness_panel(x, rows, marks, axis_ticks(block$richness, xlim, TRUE), label_cex, first, last, titles,
                       inside_col, outside_col)
        if (block$groups)
            graphics::mtext(layout$groups_heading, side = 3, line = 0.5, at = graphics::par("usr")[1], adj = 1.2,
                            font = 2, cex = label_cex)
        graphics::par(mai = c(bottoms[b], 0.25, tops[b], 0.15))
        ses_panel(rows, marks, ses_ticks, label_cex, first, last, titles, inside_col, outside_col)
    }
    caption_panel(caption, 0.7)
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

# Coleman's curve of a test's own data, when the test did not keep one:
# computed from the sites' sizes, their groups and the species' abundances.
computed_curve <- function(x) {
    data <- attr(x, "margins", exact = TRUE)
    n_sites <- attr(x, "n_sites")
    if (is.null(data) || is.null(n_sites) || nrow(x) < n_sites)
        nullrich_stop("invalid_argument", "plot(type = \"curve\") needs Coleman's curve: this result does not hold its data (a subset?); ",
                      "give plot(x, type = \"curve\", curve = richness_curve(comm, groups))")
    sites <- !is_group_row(x)
    curve_table(.nr_curve_from(as.numeric(x$size[sites]), data, 0L))
}

# `approximate` and `error_bound`, per size of the curve, are those of
# richness_curve()'s attributes; NULL when the curve lost them.
curve_layout <- function(x, curve, approximate, main, error_bound = NULL) {
    shown <- !is.na(x$size)
    points <- list(name = as.character(x$column[shown]), is_group = is_group_row(x)[shown],
                   size = as.numeric(x$size[shown]), observed = as.integer(x$observed[shown]))
    fields <- list(size = as.numeric(curve$size), expected = as.numeric(curve$expected),
                   sd = as.numeric(if ("sd" %in% names(curve)) curve$sd else rep(NA_real_, nrow(curve))),
                   q025 = as.numeric(curve$q025), q975 = as.numeric(curve$q975),
                   approximate = if (is.null(approximate)) rep(FALSE, nrow(curve)) else as.logical(approximate),
                   error_bound = if (is.null(error_bound)) rep(NA_real_, nrow(curve)) else as.numeric(error_bound))
    layout <- .nr_curve_layout(fields, points, figure_caption(x, main))
    layout$marks$label <- device_text(layout$marks$label)
    layout$caption <- device_text(layout$caption)
    if (is.null(approximate)) {
        # The library's words, with no claim of exactness.
        words <- band_words(NULL)
        exact <- band_words(FALSE)
        legend <- layout$legend
        legend$text[legend$key == "band"] <- words$band
        outside <- legend$key == "outside"
        legend$text[outside] <- sub(exact$p, words$p, legend$text[outside], fixed = TRUE)
        layout$legend <- legend
    }
    layout
}

# The log axis's labels: 10^5 as a raised power, as the SVG writes it.
power_labels <- function(labels) {
    as.expression(lapply(labels, function(label) if (grepl("^", label, fixed = TRUE)) str2lang(label) else label))
}

# Group names placed by the library's rule, in the device's inches.
add_group_labels <- function(layout, cex) {
    marks <- layout$marks
    named <- which(marks$is_group)
    if (length(named) == 0) return(invisible())
    to_x <- function(v) graphics::grconvertX(v, "user", "inches")
    to_y <- function(v) -graphics::grconvertY(v, "user", "inches")
    usr <- graphics::par("usr")
    px <- to_x(10^usr[1:2])
    py <- to_y(usr[3:4])
    labels <- marks$label[named]
    width <- graphics::strwidth(labels, units = "inches", cex = cex)
    height <- rep(graphics::strheight("Mg", units = "inches", cex = cex) * 1.3, length(named))
    curve <- layout$curve_line
    placed <- .nr_place_labels(to_x(marks$size[named]), to_y(marks$observed[named]), width, height,
                               to_x(marks$size), to_y(marks$observed), 0.07,
                               list(list(x = to_x(curve$size), y = to_y(curve$expected))),
                               c(px[1] + 0.02, px[2] - 0.02, py[2] + 0.02, py[1] - 0.02), 0.09)
    from_x <- function(v) graphics::grconvertX(v, "inches", "user")
    from_y <- function(v) graphics::grconvertY(-v, "inches", "user")
    for (i in seq_along(named)) {
        if (placed$leader[i]) {
            end_x <- min(max(to_x(marks$size[named[i]]), placed$left[i]), placed$right[i])
            end_y <- min(max(to_y(marks$observed[named[i]]), placed$top[i]), placed$bottom[i])
            graphics::segments(marks$size[named[i]], marks$observed[named[i]], from_x(end_x), from_y(end_y),
                               col = "#555555", lwd = 0.7)
        }
        graphics::text(from_x(placed$left[i]), from_y((placed$top[i] + placed$bottom[i]) / 2), labels[i],
                       adj = c(0, 0.5), cex = cex)
    }
}

plot_curve <- function(x, curve, main, xlim, inside_col, outside_col) {
    if (is.null(curve)) curve <- attr(x, "curve", exact = TRUE)
    if (is.null(curve)) curve <- computed_curve(x)
    if (!is.data.frame(curve) || !all(c("size", "expected", "q025", "q975") %in% names(curve)))
        nullrich_stop("invalid_argument", "curve: expected the data frame of richness_curve()")
    # The band is called what the curve's distribution was at its sizes.
    approximate <- attr(curve, "approximate")
    error_bound <- attr(curve, "error_bound")
    curve_rows <- which(curve$size >= 1)
    curve_rows <- curve_rows[order(curve$size[curve_rows])]
    if (!is.null(approximate)) approximate <- approximate[curve_rows]
    if (!is.null(error_bound)) error_bound <- error_bound[curve_rows]
    curve <- curve[curve_rows, ]
    layout <- curve_layout(x, curve, approximate, main, error_bound)
    layout$curve_line <- curve[is.finite(curve$expected), ]
    entries <- legend_entries(layout$legend, inside_col, outside_col)
    csi <- graphics::par("csi")
    device <- graphics::par("din")
    caption <- wrapped_lines(layout$caption, FONT_SLACK * (device[1] - 0.2), 0.7)
    columns <- legend_columns(entries, device[1] - 0.2)
    legend_height <- legend_height(entries, columns, main, csi)
    caption_height <- (length(caption) * 0.7 * 1.25 + 0.4) * csi
    # The left margin holds the widest tick label and the axis's title beside it.
    tick_width <- max(graphics::strwidth(layout$y$tick_labels, units = "inches", cex = 0.85))
    margins <- c(4 * csi, tick_width + 2.2 * csi, csi, csi)
    least_plot <- 1.5
    device_fits("the curve", c(margins[2] + margins[4] + least_plot,
                               legend_height + caption_height + margins[1] + margins[3] + least_plot), device)
    cex <- graphics::par("cex")
    plot_height <- device[2] - legend_height - caption_height
    graphics::layout(matrix(1:3, ncol = 1), heights = graphics::lcm(2.54 * c(legend_height, plot_height, caption_height)))
    graphics::par(cex = cex)
    legend_panel(entries, main, columns)
    graphics::par(mai = margins)
    limits <- if (is.null(xlim)) 10^c(layout$x$low, layout$x$high) else xlim
    ylim <- c(layout$y$low, layout$y$high)
    graphics::plot.new()
    graphics::plot.window(xlim = limits, ylim = ylim, log = "x", xaxs = "i", yaxs = "i")
    graphics::abline(h = layout$y$ticks, col = "#DDDDDD", lwd = 0.8)
    graphics::abline(v = 10^layout$x$minor_ticks, col = "#EEEEEE", lwd = 0.6)
    graphics::abline(v = 10^layout$x$ticks, col = "#DDDDDD", lwd = 0.8)
    banded <- is.finite(curve$q025) & is.finite(curve$q975)
    # At least as wide as the layout says, about its middle: a deep table's band would not be seen.
    per_inch <- diff(ylim) / graphics::par("pin")[2]
    least <- layout$band_least_width / 25.4 * per_inch
    middle <- (curve$q025 + curve$q975) / 2
    low <- pmin(curve$q025, middle - least / 2)
    high <- pmax(curve$q975, middle + least / 2)
    graphics::polygon(c(curve$size[banded], rev(curve$size[banded])), c(low[banded], rev(high[banded])), col = BAND,
                      border = NA)
    graphics::lines(curve$size, curve$expected, col = BLUE, lwd = 2)
    marks <- layout$marks
    style <- mark_style(marks$flagged, inside_col, outside_col)
    style$pch[marks$is_group & !marks$flagged] <- 22
    graphics::points(marks$size, marks$observed, pch = style$pch, bg = style$bg, col = style$col, cex = style$cex)
    add_group_labels(layout, 0.8)
    graphics::axis(1, at = 10^layout$x$ticks, labels = power_labels(layout$x$tick_labels), cex.axis = 0.85)
    labelled <- nzchar(layout$x$minor_labels)
    if (any(labelled))
        graphics::axis(1, at = 10^layout$x$minor_ticks[labelled], labels = layout$x$minor_labels[labelled],
                       cex.axis = 0.85)
    graphics::axis(1, at = 10^layout$x$minor_ticks, labels = FALSE, tcl = -0.25)
    graphics::axis(2, at = layout$y$ticks, labels = layout$y$tick_labels, las = 1, cex.axis = 0.85)
    graphics::box()
    graphics::title(xlab = layout$x_title, line = 2.6)
    graphics::mtext(layout$y_title, side = 2, line = margins[2] / csi - 1.3)
    caption_panel(caption, 0.7)
}

plot.nullrich_test <- function(x, type = c("forest", "curve"), main = NULL, xlim = NULL, ses_xlim = NULL,
                               curve = NULL, inside_col = "black", outside_col = "#D55E00", ...) {
    type <- match.arg(type)
    # Only what is set here is put back, and the page is one figure again:
    # restoring every parameter would put back the figure's place in this
    # layout too, and the next plot would be drawn over this one's page.
    old <- graphics::par(c("mar", "cex"))
    if (...length() > 0) old <- c(graphics::par(...), old)
    on.exit({
        graphics::par(old)
        graphics::layout(1)
    })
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
