# plot() draws what nullrich-batch --plot draws: marks from the report's
# p-values, an SES axis that keeps to the bulk, and the usual arguments.

with_null_device <- function(code) {
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    force(code)
}

test_that("rows are marked by the report's p-value, exact when computed, else from the passes", {
    m <- meadow_table()
    exact <- richness_test(m$comm, m$groups, passes = 200, exact = TRUE, seed = -3)
    marks <- nullrich:::forest_marks(exact)
    expect_identical(marks$flagged, !is.na(exact$exact_p_two_sided) & exact$exact_p_two_sided <= 0.05)
    passes_only <- richness_test(m$comm, m$groups, passes = 200, exact = FALSE, seed = -3)
    marks <- nullrich:::forest_marks(passes_only)
    expect_identical(marks$flagged, passes_only$p_two_sided <= 0.05)
})

test_that("a far-out SES sits beyond the axis, which keeps to the bulk", {
    m <- meadow_table()
    result <- richness_test(m$comm, m$groups, passes = 0, exact = TRUE)
    result$exact_ses <- c(seq(-3, 2, length.out = nrow(result) - 1), -22)
    marks <- nullrich:::forest_marks(result)
    expect_identical(marks$beyond, c(rep(FALSE, nrow(result) - 1), TRUE))
    expect_true(marks$ses_xlim[1] <= -3 && marks$ses_xlim[1] > -10)
    expect_true(marks$ses_xlim[2] >= 2.5 && marks$ses_xlim[2] < 10)
    result$exact_ses[nrow(result)] <- 0
    expect_false(any(nullrich:::forest_marks(result)$beyond))
})

test_that("plot() takes main, xlim and graphical parameters, and draws the curve", {
    m <- meadow_table()
    result <- richness_test(m$comm, m$groups, passes = 0, exact = TRUE)
    curve <- richness_curve(m$comm, m$groups)
    with_null_device({
        old <- graphics::par("mar")
        expect_identical(plot(result, main = "Meadow", xlim = c(0, 10), ses_xlim = c(-4, 4), cex = 0.8), result)
        expect_identical(graphics::par("mar"), old)
        expect_silent(plot(result, type = "curve", curve = curve, main = "Coleman's curve"))
        expect_silent(plot(result[!is.na(result$size), ], inside_col = "grey20"))
    })
    # A subset no longer holds the data the curve is computed from, and says what to give.
    expect_error(with_null_device(plot(result[1:3, ], type = "curve")), "curve = richness_curve\\(comm, groups\\)",
                 class = "nullrich_invalid_argument_error")
    expect_error(with_null_device(plot(result, type = "curve", curve = data.frame(size = 1))),
                 "the data frame of richness_curve", class = "nullrich_invalid_argument_error")
})

test_that("plot(type = \"curve\") computes the result's own curve, the one richness_curve() gives", {
    m <- meadow_table()
    result <- richness_test(m$comm, m$groups, passes = 0, exact = TRUE)
    expect_null(attr(result, "curve", exact = TRUE))
    expect_identical(nullrich:::computed_curve(result), richness_curve(m$comm, m$groups))
    with_null_device(expect_silent(plot(result, type = "curve")))
})

test_that("the figure's marks, axes and words are the library's layout, as nullrich-batch draws them", {
    m <- meadow_table()
    result <- richness_test(m$comm, m$groups, passes = 0, exact = TRUE)
    layout <- nullrich:::forest_layout(result, "Meadow")
    expect_identical(layout$significance, 0.05)
    expect_identical(layout$rows$flagged, result$exact_p_two_sided <= 0.05)
    groups <- sum(result$type == "group")
    expect_identical(vapply(layout$blocks, function(b) c(b$first, b$last), c(0, 0)),
                     cbind(c(1, nrow(result) - groups), c(nrow(result) - groups + 1, nrow(result))))
    expect_match(layout$caption, "^null model: random placement of individuals")
    # A one-sided test flags by that side's p-value, and the legend names it.
    less <- richness_test(m$comm, m$groups, passes = 0, exact = TRUE, alternative = "less")
    one_sided <- nullrich:::forest_layout(less)
    expect_identical(one_sided$rows$flagged, less$exact_p_lower <= 0.05)
    expect_match(one_sided$legend$text[3], "one-sided (less) p", fixed = TRUE)
    for (block in layout$blocks) {
        rows <- seq(block$first, block$last)
        expect_true(all(result$observed[rows] >= block$richness$low & result$observed[rows] <= block$richness$high))
        expect_identical(block$richness$tick_labels, format(block$richness$ticks, trim = TRUE))
    }
    curve <- nullrich:::curve_layout(result, richness_curve(m$comm, m$groups), rep(FALSE, 3), NULL)
    expect_identical(curve$x$tick_labels[1:3], c("1", "10", "100"))
    expect_setequal(curve$marks$label[curve$marks$is_group], unique(as.character(m$groups)))
})

test_that("the curve figure names its band and states its bound from the curve's attributes", {
    m <- meadow_table()
    result <- richness_test(m$comm, m$groups, passes = 0, exact = TRUE)
    curve <- richness_curve(m$comm, m$groups)
    expect_type(attr(curve, "error_bound"), "double")
    expect_length(attr(curve, "error_bound"), nrow(curve))
    # Two sizes approximate, with bounds: the caption states the larger one.
    approximate <- seq_len(nrow(curve)) %in% c(2, 3)
    bound <- ifelse(approximate, c(0, 1.5e-5, 3.2e-5)[pmin(seq_len(nrow(curve)), 3)], 0)
    caption_of <- function(layout) paste(layout$caption, collapse = " ")
    layout <- nullrich:::curve_layout(result, curve, approximate, NULL, bound)
    expect_identical(layout$legend$text[layout$legend$key == "band"], "95% band (exact or approximate)")
    expect_match(caption_of(layout), sprintf("exact for %d of %d sizes; approximate for 2 (relative error of the tail",
                                             nrow(curve) - 2, nrow(curve)), fixed = TRUE)
    expect_match(caption_of(layout), "3.2e-05)", fixed = TRUE)
    expect_match(caption_of(nullrich:::curve_layout(result, curve, approximate, NULL)), "no bound on its error stated",
                 fixed = TRUE)
    # A curve that lost its attributes makes no claim either way, in the library's words.
    unknown <- nullrich:::curve_layout(result, curve, NULL, NULL)
    expect_identical(unknown$legend$text[unknown$legend$key == "band"], "95% band")
    expect_identical(unknown$legend$text[unknown$legend$key == "outside"], "outside the band (two-sided p \u2264 0.05)")
})

test_that("a device too small for the rows is refused with the size the figure needs", {
    m <- meadow_table()
    result <- richness_test(m$comm, m$groups, passes = 0, exact = TRUE)
    # Sixty sites: too many rows for a 7 x 7 in device at a legible size.
    comm <- m$comm[rep(seq_len(nrow(m$comm)), length.out = 60), ]
    rownames(comm) <- sprintf("plot_%02d", seq_len(nrow(comm)))
    many <- richness_test(comm, rep(c("a", "b", "c"), length.out = 60), passes = 0, exact = TRUE)
    grDevices::pdf(NULL)
    message <- tryCatch({ plot(many); "" }, error = conditionMessage, finally = grDevices::dev.off())
    expect_match(message, "the figure of 63 rows needs a device of at least [0-9.]+ x [0-9.]+ in")
    needed <- as.numeric(regmatches(message, regexec("at least ([0-9.]+) x ([0-9.]+) in", message))[[1]][2:3])
    expect_gt(needed[2], 7)
    grDevices::pdf(NULL, width = max(7, needed[1]), height = needed[2])
    expect_silent(plot(many))
    grDevices::dev.off()
    grDevices::pdf(NULL, width = 3, height = 3)
    expect_error(plot(result), "needs a device of at least", class = "nullrich_invalid_argument_error")
    expect_error(plot(result, type = "curve"), "the curve needs a device of at least",
                 class = "nullrich_invalid_argument_error")
    grDevices::dev.off()
    # The default devices take the meadow whole.
    with_null_device(expect_silent(plot(result)))
    file <- tempfile(fileext = ".png")
    grDevices::png(file)
    expect_silent(plot(result))
    grDevices::dev.off()
    unlink(file)
})

test_that("after a figure the device is one figure a page again", {
    m <- meadow_table()
    result <- richness_test(m$comm, m$groups, passes = 0, exact = TRUE)
    with_null_device({
        for (type in c("forest", "curve")) {
            plot(result, type = type)
            # The next plot has the whole page, not a panel of this figure's layout.
            graphics::plot.new()
            expect_equal(graphics::par("fig"), c(0, 1, 0, 1), label = type)
        }
    })
})
