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
    expect_identical(marks$flagged, !is.na(exact$exact_p_two_sided) & exact$exact_p_two_sided < 0.05)
    passes_only <- richness_test(m$comm, m$groups, passes = 200, exact = FALSE, seed = -3)
    marks <- nullrich:::forest_marks(passes_only)
    expect_identical(marks$flagged, passes_only$p_two_sided < 0.05)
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
    expect_error(with_null_device(plot(result, type = "curve")), "curve = richness_curve\\(comm, groups\\)")
    expect_error(with_null_device(plot(result, type = "curve", curve = data.frame(size = 1))),
                 "the data frame of richness_curve")
})
