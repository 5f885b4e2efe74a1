# Many tests at once, the global test and Coleman's curve.

test_that("p_bh and p_holm are p.adjust within the sites and within the groups", {
    m <- meadow_table()
    for (exact in c(FALSE, TRUE)) {
        result <- richness_test(m$comm, m$groups, passes = 199, seed = -3, exact = exact)
        p <- if (exact) result$exact_p_two_sided else result$p_two_sided
        for (type in c("site", "group")) {
            mine <- result$type == type
            expect_identical(result$p_bh[mine], p.adjust(p[mine], "BH"))
            expect_identical(result$p_holm[mine], p.adjust(p[mine], "holm"))
        }
        expect_true(all(result$p_fwer >= 1 / 200 & result$p_fwer <= 1))
    }
    expect_identical(result$type, rep(c("site", "group"), c(6, 2)))
    expect_true(all(is.na(richness_test(m$comm, m$groups, passes = 0, exact = TRUE)$p_fwer)))
})

test_that("summary() prints the counts outside the interval and the global test", {
    m <- meadow_table()
    result <- richness_test(m$comm, m$groups, passes = 299, exact = TRUE, seed = -5)
    s <- summary(result)
    expect_identical(s$global$statistic, c("mean_site_richness", "sites_below_q025", "sites_above_q975"))
    expect_equal(s$global$observed[1], mean(rowSums(m$comm > 0)))
    expect_equal(s$global$expected[1], mean(result$expected[1:6]), tolerance = 1e-12)
    # The exact thresholds of the global test are the report's exact quantiles.
    sites <- result[result$type == "site", ]
    expect_equal(s$global$observed[2], sum(sites$observed < sites$exact_q025))
    expect_equal(s$counts$below_q025[1], sum(sites$observed < sites$exact_q025))
    expect_equal(s$counts$above_q975[1], sum(sites$observed > sites$exact_q975))
    shown <- capture.output(print(s))
    expect_true(any(grepl("^ *mean_site_richness", shown)))
    expect_true(any(grepl("Global test over the sites", shown, fixed = TRUE)))
    expect_output(print(summary(richness_test(m$comm, passes = 0, exact = TRUE))), "No global test: it needs passes.")
})

test_that("the curve's band is the enumerated distribution's quantiles", {
    comm <- tiny_table()
    curve <- richness_curve(comm)
    abundance <- colSums(comm)
    expect_identical(curve$size, c(1, 2, 3, 4, 5))
    for (i in seq_len(nrow(curve))) {
        enumerated <- enumerated_richness(abundance, curve$size[i])
        at_most <- cumsum(as.vector(enumerated))
        expect_identical(curve$q025[i], as.numeric(which(at_most >= 0.025)[1] - 1))
        expect_identical(curve$q975[i], as.numeric(which(at_most >= 0.975)[1] - 1))
        expect_equal(curve$expected[i], sum((seq_along(enumerated) - 1) * enumerated), tolerance = 1e-12)
    }
})

test_that("the curve's expected and sd are vegan's rarefy(se = TRUE)", {
    skip_if_not_installed("vegan")
    m <- meadow_table()
    curve <- richness_curve(m$comm)
    # vegan warns that the counts hold few singletons, which does not matter here.
    vegan <- suppressWarnings(vegan::rarefy(colSums(m$comm), curve$size[curve$size >= 2], se = TRUE))
    expect_equal(curve$expected[curve$size >= 2], as.vector(vegan[1, ]), tolerance = 1e-10)
    expect_equal(curve$sd[curve$size >= 2], as.vector(vegan[2, ]), tolerance = 1e-8)
})
