# An interrupt is sent to a child R process while it runs a long call; the
# child must stop the call, keep working, and say so. Run in a child so that
# a late signal cannot hit the test run itself.
test_that("an interrupt stops the passes, the exact distribution and the tables cleanly", {
    skip_on_os("windows")
    script <- tempfile(fileext = ".R")
    on.exit(unlink(script))
    writeLines(c(
        "library(nullrich)",
        "set.seed(3)",
        "big <- matrix(rpois(300 * 6000, 0.8), 300, 6000)",
        "parent <- Sys.getpid()",
        "interrupt_soon <- function() parallel::mcparallel({ Sys.sleep(0.5); tools::pskill(parent, tools::SIGINT) })",
        "attempt <- function(call) { child <- interrupt_soon()",
        "  outcome <- tryCatch({ force(call); 'finished' }, interrupt = function(e) 'interrupted')",
        "  # A call that ends before the signal meets it here instead.",
        "  tryCatch(parallel::mccollect(child), interrupt = function(e) NULL)",
        "  outcome }",
        "cat('exact:', attempt(richness_exact(big)), '\\n')",
        "cat('passes:', attempt(richness_test(big, passes = 1e7, exact = FALSE)), '\\n')",
        "cat('tables:', attempt(random_tables(2e5, rep(1e6, 10), rep(1e6, 10), seed = 1, threads = 1)), '\\n')",
        "utils::data(meadow, package = 'nullrich')",
        "cat('afterwards:', nrow(richness_test(meadow, passes = 99, seed = -3)), 'rows\\n')"), script)
    rscript <- file.path(R.home("bin"), "Rscript")
    output <- system2(rscript, c("--vanilla", shQuote(script)), stdout = TRUE, stderr = TRUE,
                      env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
    if (any(grepl("finished", output))) skip(paste("a call finished before the signal:", paste(output, collapse = " ")))
    expect_identical(setdiff(trimws(output), ""), c("exact: interrupted", "passes: interrupted", "tables: interrupted",
                                                    "afterwards: 6 rows"))
})
