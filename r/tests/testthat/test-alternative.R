# alternative = "less" or "greater": the adjustments start from that side's
# p-value, as p.adjust gives them; the two-sided default is unchanged; the
# numbers are nullrich-batch's --alternative for the same seed and method.

test_that("the adjusted p-values are p.adjust of the alternative's p-value, within sites and within groups", {
    m <- meadow_table()
    side_p <- c(two.sided = "p_two_sided", less = "p_lower", greater = "p_upper")
    for (exact in c(FALSE, TRUE)) {
        for (alternative in names(side_p)) {
            label <- paste(alternative, if (exact) "exact" else "passes")
            result <- richness_test(m$comm, m$groups, passes = 499, seed = -9, exact = exact,
                                    alternative = alternative)
            expect_identical(attr(result, "alternative"), alternative)
            raw <- result[[paste0(if (exact) "exact_" else "", side_p[[alternative]])]]
            for (type in c("site", "group")) {
                rows <- result$type == type
                expect_equal(result$p_holm[rows], stats::p.adjust(raw[rows], "holm"), tolerance = 1e-15,
                             label = paste(label, type, "holm"))
                expect_equal(result$p_bh[rows], stats::p.adjust(raw[rows], "BH"), tolerance = 1e-15,
                             label = paste(label, type, "BH"))
            }
            expect_true(all(result$p_fwer >= raw), label = label)
            expect_true(all(result$p_fwer <= 1), label = label)
        }
    }
})

test_that("two-sided is the default, bit for bit, and the argument may be abbreviated", {
    m <- meadow_table()
    default <- richness_test(m$comm, m$groups, passes = 299, seed = -4, exact = TRUE)
    expect_identical(richness_test(m$comm, m$groups, passes = 299, seed = -4, exact = TRUE,
                                   alternative = "two.sided"), default)
    expect_identical(attr(default, "alternative"), "two.sided")
    less <- richness_test(m$comm, m$groups, passes = 299, seed = -4, exact = TRUE, alternative = "l")
    expect_identical(attr(less, "alternative"), "less")
    # Only the adjusted columns change.
    unchanged <- setdiff(names(default), c("p_bh", "p_holm", "p_fwer"))
    expect_identical(as.data.frame(less)[unchanged], as.data.frame(default)[unchanged])
    expect_output(print(less), "one-sided (less)", fixed = TRUE)
})

test_that("one-sided p-values on a tiny table are its enumerated tails", {
    # Site a: 2 of x, 1 of z; site b: 2 of y. Every 3 of the 5 individuals is equally likely for a.
    comm <- tiny_table()
    law <- enumerated_richness(colSums(comm), 3)
    at_most <- sum(law[seq_len(2 + 1)])
    result <- richness_test(comm, passes = 0, exact = TRUE, alternative = "less")
    expect_equal(result$exact_p_lower[1], at_most, tolerance = 1e-13)
    expect_equal(result$p_holm, stats::p.adjust(result$exact_p_lower, "holm"), tolerance = 1e-15)
})

test_that("one-sided reports are nullrich-batch's --alternative for the same seed and method", {
    exe <- batch_executable()
    m <- meadow_table()
    folder <- withr_local_folder()
    files <- write_meadow_files(m, folder)
    for (alternative in c("less", "greater")) {
        report_file <- file.path(folder, paste0(alternative, ".csv"))
        run_batch(exe, c(shQuote(files$table), "--groups", shQuote(files$groups), "-s", "-31", "-m", "cells",
                         "-n", "777", "-q", "--exact", "--alternative", alternative, "--report", shQuote(report_file)))
        batch <- utils::read.csv(report_file)
        ours <- richness_test(m$comm, m$groups, passes = 777, seed = -31, method = "cells", exact = TRUE,
                              alternative = alternative)
        for (field in c("p_lower", "p_upper", "p_bh", "p_holm", "p_fwer", "exact_p_lower", "exact_p_upper"))
            expect_identical(as.double(batch[[field]]), as.double(ours[[field]]), label = paste(alternative, field))
    }
})

test_that("the curve at chosen sizes is the default curve's at those sizes, and nullrich-batch --curve-sizes", {
    m <- meadow_table()
    grid <- richness_curve(m$comm, m$groups)
    sizes <- c(grid$size[5], 1, sum(m$comm), grid$size[5])
    chosen <- richness_curve(m$comm, m$groups, sizes = sizes)
    expect_identical(chosen$size, sort(unique(sizes)))
    expect_equal(as.data.frame(chosen), as.data.frame(grid[match(chosen$size, grid$size), ]), tolerance = 1e-13,
                 ignore_attr = TRUE)
    expect_identical(chosen$expected[3], as.double(sum(colSums(m$comm) > 0)))
    exe <- batch_executable()
    folder <- withr_local_folder()
    files <- write_meadow_files(m, folder)
    curve_file <- file.path(folder, "curve.csv")
    run_batch(exe, c(shQuote(files$table), "--groups", shQuote(files$groups), "-n", "0", "-q",
                     "--curve", shQuote(curve_file), "--curve-sizes", paste(sizes, collapse = ",")))
    batch <- utils::read.csv(curve_file)
    for (field in names(batch)) expect_identical(as.double(batch[[field]]), as.double(chosen[[field]]), label = field)
})
