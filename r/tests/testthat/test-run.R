# The library's run layer from R: work that cannot fit is refused before it
# starts, with nullrich-batch's estimate, rather than grown until the system
# ends R.

test_that("rows that cannot fit are refused before any pass is drawn", {
    # .Machine$integer.max passes of 2,000 columns: 32 TB of rows, on no machine.
    wide <- matrix(1, 2000, 2, dimnames = list(paste0("s", 1:2000), c("a", "b")))
    expect_error(richness_null(wide, passes = .Machine$integer.max, seed = -3, method = "cells", threads = 1),
                 paste0("^the passes need about [0-9]+ MB \\(cells method, 1 thread\\) but about [0-9]+ MB are free ",
                        "under this process's memory limits$"))
})

test_that("no passes give no rows, where the report would need passes or the exact distribution", {
    expect_identical(dim(richness_null(tiny_table(), passes = 0)), c(0L, 2L))
})

test_that("one run holds the report, the curve and the distribution, as nullrich-batch writes them together", {
    exe <- Sys.getenv("NULLRICH_BATCH_EXE")
    skip_if(exe == "" || !file.exists(exe), "NULLRICH_BATCH_EXE does not name a nullrich-batch executable")
    m <- meadow_table()
    folder <- withr_local_folder()
    files <- write_meadow_files(m, folder)
    out <- file.path(folder, c("report.csv", "curve.csv", "distribution.csv"))
    status <- system2(exe, c(shQuote(files$table), "--groups", shQuote(files$groups), "-n", "0", "--exact", "-q",
                             "--report", shQuote(out[1]), "--curve", shQuote(out[2]), "--distribution",
                             shQuote(out[3])))
    expect_identical(status, 0L)
    result <- richness_test(m$comm, m$groups, passes = 0, exact = TRUE, curve = TRUE, distribution = TRUE)
    same <- function(ours, file) {
        theirs <- utils::read.csv(file, stringsAsFactors = FALSE)
        expect_identical(names(ours), names(theirs))
        for (field in names(theirs)) {
            if (is.double(theirs[[field]])) expect_identical(as.double(ours[[field]]), theirs[[field]], label = field)
        }
    }
    same(result, out[1])
    same(attr(result, "curve"), out[2])
    same(attr(result, "distribution"), out[3])
    # The curve figure draws the run's own curve: no second run, no argument.
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    expect_silent(plot(result, type = "curve"))
})

test_that("the plan says when the exact method answers sooner than long passes, in R's words", {
    # A census of 2,000 plots of 1,000 individuals, 200 species: every column
    # counted exactly, far sooner than the passes.
    set.seed(20270102)
    comm <- t(stats::rmultinom(2000, 1000, exp(stats::rnorm(200))))
    run <- nullrich:::prepare_run(comm, NULL)
    plan <- nullrich:::.nr_plan(run, nullrich:::run_options(10000, seed = -5, threads = 2, report = TRUE))
    expect_length(plan$warnings, 1)
    expect_match(plan$warnings, paste0("^the exact method answers every column of this table exactly or within the ",
                                       "bound it certifies"))
    expect_match(plan$warnings, paste(": passes = 0, exact = TRUE gives the exact p-values alone, and passes = 999,",
                                      "exact = TRUE adds"), fixed = TRUE)
    small <- nullrich:::prepare_run(matrix(c(3, 0, 1, 2, 0, 2), 2), NULL)
    expect_length(nullrich:::.nr_plan(small, nullrich:::run_options(10000, seed = -5, threads = 2, report = TRUE))$warnings, 0)
})

test_that("on a census that the contour integral answers, richness_test warns before the long run", {
    # 26 samples in 9 habitats, 8,000 taxa, 20 million reads: every column is
    # beyond the exact method's stages, and the contour integral answers each.
    set.seed(20270103)
    weight <- exp(2 * stats::rnorm(8000))
    effort <- exp(0.5 * stats::rnorm(26))
    comm <- t(vapply(floor(effort / sum(effort) * 2e7), function(n) stats::rmultinom(1, n, weight)[, 1], numeric(8000)))
    comm <- comm[, colSums(comm) > 0]
    dimnames(comm) <- list(paste0("sample", 1:26), paste0("taxon", seq_len(ncol(comm))))
    groups <- rep(paste0("habitat", 1:9), c(4, 3, 3, 3, 3, 3, 3, 2, 2))
    # The warning is signalled before any pass: catching it ends the call.
    caught <- tryCatch(richness_test(comm, groups, seed = -5, threads = 2), nullrich_plan_warning = function(w) w)
    expect_s3_class(caught, "nullrich_warning")
    seconds <- nullrich:::.nr_plan(nullrich:::prepare_run(comm, groups),
                                   nullrich:::run_options(10000, seed = -5, threads = 2, report = TRUE))$seconds
    expect_match(conditionMessage(caught),
                 paste0("^the exact method answers every column of this table exactly or within the bound it ",
                        "certifies, in about [0-9]+ s, while the 10000 passes take about ",
                        nullrich:::rough_time(seconds), ": passes = 0, exact = TRUE gives the exact p-values alone, ",
                        "and passes = 999, exact = TRUE adds the joint tests \\(p_fwer\\) and the global test with ",
                        "passes of about ", nullrich:::rough_time(seconds * 999 / 10000), "$"))
})
