test_that("the exact distribution is every placement counted", {
    comm <- matrix(c(2, 1, 0, 1,
                     1, 1, 2, 0),
                   nrow = 2, byrow = TRUE, dimnames = list(c("s1", "s2"), paste0("sp", 1:4)))
    exact <- richness_exact(comm)
    abundance <- colSums(comm)
    for (site in rownames(comm)) {
        enumerated <- enumerated_richness(abundance, sum(comm[site, ]))
        rows <- exact[exact$column == site, ]
        expected <- enumerated[as.character(rows$richness)]
        expect_equal(rows$probability, as.vector(expected), tolerance = 1e-12)
        expect_equal(sum(rows$probability), 1, tolerance = 1e-12)
        expect_equal(rows$p_at_most, cumsum(rows$probability), tolerance = 1e-12)
        expect_equal(rows$p_at_least, rev(cumsum(rev(rows$probability))), tolerance = 1e-12)
        expect_equal(rows$log10_probability, log10(as.vector(expected)), tolerance = 1e-12)
    }
    expect_named(exact, c("column", "richness", "probability", "p_at_most", "p_at_least", "log10_probability",
                          "log10_p_at_most", "log10_p_at_least", "error_bound"))
})

test_that("the exact mean and SD agree with the closed form", {
    m <- meadow_table()
    report <- richness_test(m$comm, m$groups, passes = 0, exact = TRUE)
    expect_lt(max(abs(report$exact_mean / report$expected - 1)), 1e-9)
    expect_lt(max(abs(report$exact_sd / report$expected_sd - 1)), 1e-9)
})

test_that("a table of 3e9 individuals agrees with the closed form and with its passes", {
    # Site s1 alone holds 2,400,000,003 individuals, beyond an R integer.
    comm <- matrix(c(2000000000, 400000000, 1, 0, 2, 0,
                     100000000, 499999990, 0, 2, 3, 2),
                   nrow = 2, byrow = TRUE, dimnames = list(c("s1", "s2"), LETTERS[1:6]))
    total <- sum(comm)
    # The chance that none of a rare species' a individuals is among the n
    # drawn, a product of a factors; 0 for the species in the millions.
    absent <- function(a, n) if (a > 1000) 0 else prod((total - n - seq_len(a) + 1) / (total - seq_len(a) + 1))
    abundance <- colSums(comm)
    report <- richness_test(comm, passes = 4000, exact = TRUE, seed = 7)
    expect_identical(report$size, c(2400000003, 599999997))
    for (i in 1:2) {
        n <- report$size[i]
        q <- vapply(abundance, absent, 0, n = n)
        pairs <- outer(abundance, abundance, "+")
        q_pairs <- matrix(vapply(pairs, absent, 0, n = n), length(q))
        variance <- sum(q * (1 - q)) + sum((q_pairs - outer(q, q))[row(pairs) != col(pairs)])
        expect_equal(report$expected[i], sum(1 - q), tolerance = 1e-12)
        expect_equal(report$exact_mean[i], sum(1 - q), tolerance = 1e-12)
        expect_equal(report$exact_sd[i], sqrt(variance), tolerance = 1e-9)
        expect_lt(abs(report$mean[i] - sum(1 - q)), 5 * sqrt(variance / 4000))
    }
    expect_error(richness_test(comm, method = "shuffle"), "more than the shuffle can place", fixed = TRUE)
})

test_that("passes = 0 gives the exact columns alone; exact = FALSE leaves them out", {
    m <- meadow_table()
    exact_only <- richness_test(m$comm, m$groups, passes = 0, exact = TRUE)
    expect_true(all(is.na(exact_only[, c("mean", "sd", "ses", "q025", "median", "q975",
                                         "p_lower", "p_upper", "p_two_sided")])))
    expect_false(anyNA(exact_only$exact_mean))
    expect_identical(attr(exact_only, "seed"), NA_integer_)
    passes_only <- richness_test(m$comm, m$groups, passes = 50, exact = FALSE, seed = -2)
    expect_identical(names(passes_only),
                     c("column", "type", "size", "observed", "mean", "sd", "ses", "q025", "median", "q975",
                       "p_lower", "p_upper", "p_two_sided", "expected", "expected_sd", "p_bh", "p_holm", "p_fwer"))
    expect_s3_class(passes_only, c("nullrich_test", "data.frame"), exact = TRUE)
})

test_that("columns are the sites, then the groups in order of first appearance", {
    m <- meadow_table()
    groups <- factor(c("wet", "dry", "wet", NA, "wet", "dry"), levels = c("dry", "wet"))
    report <- richness_test(m$comm, groups, passes = 0, exact = TRUE)
    expect_identical(report$column, c(rownames(m$comm), "wet", "dry"))
    expect_identical(report$size, c(rowSums(m$comm), wet = sum(m$comm[c(1, 3, 5), ]),
                                    dry = sum(m$comm[c(2, 6), ])), ignore_attr = TRUE)
    expect_identical(report$observed[7:8], c(sum(colSums(m$comm[c(1, 3, 5), ]) > 0),
                                             sum(colSums(m$comm[c(2, 6), ]) > 0)))
})

test_that("the pass summaries are those of the passes themselves", {
    m <- meadow_table()
    report <- richness_test(m$comm, m$groups, passes = 700, exact = FALSE, seed = -11)
    null <- richness_null(m$comm, m$groups, passes = 700, seed = -11)
    expect_equal(report$mean, unname(colMeans(null)))
    expect_equal(report$sd, unname(apply(null, 2, stats::sd)))
    expect_equal(report$q975, unname(apply(null, 2, stats::quantile, 0.975, type = 7)))
    below <- colSums(sweep(null, 2, report$observed, "<="))
    expect_equal(report$p_lower, unname((below + 1) / 701))
})
