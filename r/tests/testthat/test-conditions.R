# Errors and warnings are conditions with classes: the library's code, or
# the kind of warning, as a subclass of nullrich_error or nullrich_warning;
# the messages are those the library gives.

error_classes <- function(code) c(sprintf("nullrich_%s_error", code), "nullrich_error", "error", "condition")

caught <- function(call, env = parent.frame()) tryCatch(suppressWarnings(eval(call, env)), error = function(e) e)

test_that("each refusal is a condition of its code, with its message unchanged", {
    comm <- tiny_table()
    fraction <- comm
    fraction["b", "y"] <- 2.5
    folder <- withr_local_folder()
    # .Machine$integer.max passes of 2,000 columns: 32 TB of rows.
    wide <- matrix(1, 2000, 2, dimnames = list(paste0("s", 1:2000), c("a", "b")))
    cases <- list(
        # The library's refusals of the data.
        list(call = quote(richness_test(fraction)), code = "invalid_data",
             message = 'site "b", species "y": count is not a whole number: 2.5'),
        list(call = quote(richness_test(rbind(comm, a = 1))), code = "invalid_data",
             message = 'site "a" is also site 1: site 3 repeats the name'),
        list(call = quote(richness_test(file.path(folder, "none.biom"))), code = "invalid_data", message = NULL),
        # The checks made here of the data.
        list(call = quote(richness_test(data.frame(x = 1:2, y = c("1", "2")))), code = "invalid_data",
             message = 'species "y": counts are not numbers (character)'),
        list(call = quote(richness_test(comm, groups = c("g", "h", "g"))), code = "invalid_data",
             message = "groups has 3 entries, expected 2 (one per site)"),
        list(call = quote(richness_test(comm, groups = c(a = "g", c = "h"))), code = "invalid_data",
             message = 'groups name 1 site(s) not in the table, e.g. "c"'),
        # The library's checks of the options and the plan.
        list(call = quote(richness_test(comm, passes = 0)), code = "invalid_argument",
             message = "passes = 0 draws nothing: give exact = TRUE for the exact null distribution alone"),
        list(call = quote(richness_curve(comm, sizes = c(2, 6))), code = "invalid_argument",
             message = "sizes: 6 is more than the 5 individuals of the table"),
        list(call = quote(richness_null(wide, passes = .Machine$integer.max, seed = -3, threads = 1)),
             code = "out_of_memory", message = NULL),
        # The checks made here of the arguments.
        list(call = quote(richness_test(comm, passes = 2.5)), code = "invalid_argument",
             message = "passes: expected a whole number from 0 to 1099511627776, got 2.5"),
        list(call = quote(richness_test(comm, exact = NA)), code = "invalid_argument",
             message = "exact must be TRUE or FALSE"),
        list(call = quote(richness_test(comm, alternative = "lower")), code = "invalid_argument",
             message = 'alternative: expected one of "two.sided", "less", "greater", got "lower"'),
        list(call = quote(richness_test(comm, method = "fast")), code = "invalid_argument",
             message = 'method: expected one of "auto", "shuffle", "cells", "presence", "scatter", "rejection", got "fast"'),
        list(call = quote(richness_curve(comm, sizes = c(2, 0))), code = "invalid_argument",
             message = "sizes: expected whole numbers of individuals from 1 up, got 0"),
        list(call = quote(richness_curve(comm, sizes = 1.5)), code = "invalid_argument",
             message = "sizes: expected whole numbers of individuals from 1 up, got 1.5"),
        list(call = quote(richness_test(list(1, 2))), code = "invalid_argument",
             message = "comm must be a numeric matrix or data frame: sites as rows, species as columns"),
        list(call = quote(richness_test(comm, taxa_are_rows = "yes")), code = "invalid_argument",
             message = "taxa_are_rows must be TRUE or FALSE"))
    for (case in cases) {
        label <- deparse(case$call)
        condition <- caught(case$call)
        expect_identical(class(condition), error_classes(case$code), label = label)
        if (!is.null(case$message)) expect_identical(conditionMessage(condition), case$message, label = label)
        expect_null(conditionCall(condition), label = label)
    }
})

test_that("tryCatch tells the kinds apart", {
    fraction <- tiny_table()
    fraction["b", "y"] <- 2.5
    kind <- function(call, env = parent.frame()) tryCatch(eval(call, env), nullrich_invalid_data_error = function(e) "data",
                                    nullrich_invalid_argument_error = function(e) "argument",
                                    nullrich_error = function(e) "other")
    expect_identical(kind(quote(richness_exact(fraction))), "data")
    expect_identical(kind(quote(richness_exact(tiny_table(), groups = 1:5))), "data")
    expect_identical(kind(quote(richness_test(tiny_table(), threads = 0))), "argument")
})

test_that("warnings are conditions of their kind, with their texts", {
    turned <- matrix(1, nrow = 1000, ncol = 3, dimnames = list(paste0("otu", 1:1000), c("s1", "s2", "s3")))
    numbered <- data.frame(X = 1:2, x = c(2, 0), y = c(0, 2))
    cases <- list(
        list(call = quote(richness_exact(turned)), kind = "turned_table",
             pattern = "1000 sites but only 3 species: are the taxa the rows, read as sites?"),
        list(call = quote(richness_exact(numbered)), kind = "row_numbers",
             pattern = "the first column \"X\" runs 1..2: taken for row numbers and dropped"),
        list(call = quote(richness_null(tiny_table(), passes = 1, seed = 5, method = "rejection")), kind = "plan",
             pattern = "with the rejection method every seed from -1 up gives the stream of seed -1; seed 5"))
    for (case in cases) {
        warned <- NULL
        withCallingHandlers(eval(case$call), warning = function(w) {
            warned <<- w
            invokeRestart("muffleWarning")
        })
        label <- deparse(case$call)
        expect_identical(class(warned), c(sprintf("nullrich_%s_warning", case$kind), "nullrich_warning", "warning",
                                          "condition"), label = label)
        expect_true(grepl(case$pattern, conditionMessage(warned), fixed = TRUE), label = label)
    }
})
