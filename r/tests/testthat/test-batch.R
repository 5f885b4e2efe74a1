# The same data, seed and method give nullrich-batch's numbers. ctest names
# the executable in NULLRICH_BATCH_EXE.

# The meadow table with its groups as runs of sites, as a nullrich data file.
data_file_of <- function(comm, group_sizes, path) {
    writeLines(c(sprintf("samples %d", nrow(comm)), paste(rowSums(comm), collapse = " "),
                 sprintf("groups %d", length(group_sizes)), paste(group_sizes, collapse = " "),
                 "species", sprintf("%s %d", colnames(comm), as.integer(colSums(comm)))), path)
}

test_that("the null rows are nullrich-batch's for the same seed and method", {
    exe <- batch_executable()
    m <- meadow_table()
    folder <- withr_local_folder()
    data_file <- file.path(folder, "meadow.txt")
    data_file_of(m$comm, c(2, 3), data_file)
    groups <- c("first", "first", "second", "second", "second", NA)
    for (method in c("shuffle", "cells", "presence", "scatter", "rejection")) {
        results <- file.path(folder, paste0(method, ".txt"))
        run_batch(exe, c(shQuote(data_file), "-s", "-123", "-m", method, "-n", "1100", "-q", "-o", shQuote(results)))
        batch_rows <- as.matrix(utils::read.table(results, header = TRUE))
        ours <- richness_null(m$comm, groups, passes = 1100, seed = -123, method = method)
        expect_identical(dim(ours), dim(batch_rows))
        expect_identical(as.vector(ours), as.vector(batch_rows), label = method)
    }
})

test_that("the report is nullrich-batch's --report for the same seed and method", {
    exe <- batch_executable()
    help <- run_batch(exe, "--help")
    skip_if_not(any(grepl("--report", help, fixed = TRUE)), "this nullrich-batch has no --report")
    m <- meadow_table()
    folder <- withr_local_folder()
    files <- write_meadow_files(m, folder)
    table_file <- files$table
    groups_file <- files$groups
    groups_args <- if (any(grepl("--groups", help, fixed = TRUE))) c("--groups", shQuote(groups_file)) else NULL
    groups <- if (is.null(groups_args)) NULL else m$groups
    exact_args <- if (any(grepl("--exact", help, fixed = TRUE))) "--exact" else NULL
    for (method in c("shuffle", "cells", "presence", "scatter", "rejection")) {
        report_file <- file.path(folder, paste0(method, "-report.csv"))
        run_batch(exe, c(shQuote(table_file), groups_args, "-s", "-77", "-m", method, "-n", "999", "-q",
                         "-o", shQuote(file.path(folder, "rows.txt")), exact_args, "--report", shQuote(report_file)))
        # read.csv with no options, as a user reads it: every number comes back
        # as the very double computed, and an empty field as NA.
        batch <- utils::read.csv(report_file)
        ours <- richness_test(m$comm, groups, passes = 999, seed = -77, method = method,
                              exact = any(startsWith(names(batch), "exact_")))
        expect_identical(names(batch), names(ours))
        expect_identical(batch$column, ours$column)
        expect_identical(batch$type, ours$type)
        # Built with the same floating-point contract as the executables
        # (no fused multiply-adds), the package gives the very same doubles.
        for (field in setdiff(names(batch), c("column", "type"))) {
            label <- paste(method, field)
            if (is.character(ours[[field]])) {
                expect_identical(batch[[field]], ours[[field]], label = label)
            } else {
                expect_identical(as.double(batch[[field]]), as.double(ours[[field]]), label = label)
            }
        }
    }
})

test_that("the global test and the curve are nullrich-batch's --global and --curve", {
    exe <- batch_executable()
    help <- run_batch(exe, "--help")
    skip_if_not(any(grepl("--global", help, fixed = TRUE)), "this nullrich-batch has no --global")
    m <- meadow_table()
    folder <- withr_local_folder()
    files <- write_meadow_files(m, folder)
    table_file <- files$table
    groups_file <- files$groups
    global_file <- file.path(folder, "global.csv")
    curve_file <- file.path(folder, "curve.csv")
    for (exact in c(FALSE, TRUE)) {
        run_batch(exe, c(shQuote(table_file), "--groups", shQuote(groups_file), "-s", "-31", "-n", "499", "-q",
                         if (exact) "--exact", "--global", shQuote(global_file), "--curve", shQuote(curve_file)))
        batch <- utils::read.csv(global_file)
        ours <- attr(richness_test(m$comm, m$groups, passes = 499, seed = -31, exact = exact), "global")
        expect_identical(names(batch), names(ours))
        expect_identical(batch$statistic, ours$statistic)
        for (field in setdiff(names(batch), "statistic"))
            expect_identical(as.double(batch[[field]]), as.double(ours[[field]]), label = paste(exact, field))
    }
    batch_curve <- utils::read.csv(curve_file)
    our_curve <- richness_curve(m$comm, m$groups)
    expect_identical(names(batch_curve), names(our_curve))
    for (field in names(batch_curve))
        expect_identical(as.double(batch_curve[[field]]), as.double(our_curve[[field]]), label = field)
})
