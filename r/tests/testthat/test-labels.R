# What print(), summary() and plot() call the null distribution: exact only
# where every row's exact_method is "exact"; else approximate, or how many
# of each, with the largest stated bound (exact_error_bound) rounded up.

test_that("print() and summary() say which rows are approximate", {
    m <- meadow_table()
    result <- richness_test(m$comm, m$groups, passes = 0, exact = TRUE)
    expect_true(all(result$exact_method == "exact"))
    expect_output(print(result), "null: the exact distribution;", fixed = TRUE)
    expect_output(print(summary(result)), "(exact distribution)", fixed = TRUE)

    some <- result
    some$exact_method[c(1, 7)] <- "saddlepoint"
    mixed <- "distribution exact for 6 of 8 sites and groups; approximate for 2"
    cases <- list(list(bound = NULL, words = paste(mixed, "(no bound on its error stated)")),
                  list(bound = c(3.21e-5, 0, 0, 0, 0, 0, 1e-7, 0),
                       words = paste(mixed, "(relative error of the tail <= 3.3e-05)")),
                  list(bound = c(NA, 0, 0, 0, 0, 0, 1e-7, 0), words = paste(mixed, "(no bound on its error stated)")))
    for (case in cases) {
        x <- some
        x$exact_error_bound <- case$bound
        shown <- paste(capture.output(print(x)), collapse = "\n")
        expect_true(grepl(paste0("null: the ", case$words, ";"), shown, fixed = TRUE), label = shown)
        expect_false(grepl("exact distribution", shown, fixed = TRUE))
        summarised <- paste(capture.output(print(summary(x))), collapse = "\n")
        expect_true(grepl(paste0("(", case$words, ")"), summarised, fixed = TRUE), label = summarised)
    }

    every <- result
    every$exact_method <- "saddlepoint"
    every$exact_error_bound <- 9.96e-5
    expect_output(print(every), "null: the approximate distribution (relative error of the tail <= 1.0e-04);",
                  fixed = TRUE)
    # From the passes alone, nothing is called exact or approximate.
    passes <- richness_test(m$comm, m$groups, passes = 99, seed = -2)
    expect_output(print(passes), "null: the passes;", fixed = TRUE)
})

test_that("the curve records which sizes are approximate, and the legend follows it", {
    m <- meadow_table()
    curve <- richness_curve(m$comm, m$groups)
    expect_identical(attr(curve, "approximate"), rep(FALSE, nrow(curve)))
    words <- nullrich:::band_words
    expect_identical(words(attr(curve, "approximate"))$band, "exact 95% band")
    expect_identical(words(c(TRUE, FALSE))$band, "95% band (exact or approximate)")
    expect_identical(words(c(TRUE, TRUE))$p, "approximate two-sided p")
    expect_identical(words(NULL)$band, "95% band")
})
