# The golden tables: the same in the C++ tests (test_tables.cpp) and
# Python's (test_tables.py) for seed 42.
golden_tables <- list(matrix(c(2L, 0L, 1L, 0L, 2L, 0L, 2L, 2L, 1L), 3, byrow = TRUE),
                      matrix(c(2L, 1L, 0L, 1L, 0L, 1L, 1L, 3L, 1L), 3, byrow = TRUE))
# Drawn by the tree of hypergeometric splits, not the shuffle.
golden_deep <- list(matrix(c(201L, 199L, 145L, 155L, 154L, 146L), 3, byrow = TRUE),
                    matrix(c(197L, 203L, 148L, 152L, 155L, 145L), 3, byrow = TRUE))
# Two columns split down the tree, 1250 of 40 individuals placed one by one:
# the first five columns of two tables.
mixed_rows <- c(30000, 20000, 10000, 20000)
mixed_columns <- c(20000, 10000, rep(40, 1250))
golden_mixed <- list(matrix(c(7529L, 3668L, 10L, 22L, 16L, 4961L, 2549L, 10L, 9L, 12L,
                              2466L, 1253L, 5L, 1L, 1L, 5044L, 2530L, 15L, 8L, 11L), 4, byrow = TRUE),
                     matrix(c(7490L, 3775L, 17L, 14L, 9L, 5033L, 2465L, 8L, 13L, 9L,
                              2475L, 1253L, 7L, 6L, 10L, 5002L, 2507L, 8L, 7L, 12L), 4, byrow = TRUE))

test_that("a seed gives the tables of the library in every face, on any threads", {
    expect_identical(random_tables(2, c(3, 2, 5), c(4, 4, 2), seed = 42), golden_tables)
    expect_identical(random_tables(2, c(3, 2, 5), c(4, 4, 2), seed = 42, threads = 2), golden_tables)
    expect_identical(random_tables(2, c(400, 300, 300), c(500, 500), seed = 42), golden_deep)
    mixed <- random_tables(2, mixed_rows, mixed_columns, seed = 42)
    expect_identical(lapply(mixed, function(table) table[, 1:5]), golden_mixed)
    set.seed(3)
    first <- random_tables(4, c(3, 2, 5), c(4, 4, 2))
    set.seed(3)
    expect_identical(random_tables(4, c(3, 2, 5), c(4, 4, 2)), first)
})

test_that("every table has the margins asked, deep or shallow", {
    set.seed(11)
    for (shape in list(c(26, 400, 100000), c(50, 225, 200), c(1, 5, 30), c(7, 1, 30))) {
        r <- sample.int(shape[3], shape[1], replace = TRUE)
        cuts <- sort(sample.int(sum(r) + 1, shape[2] - 1, replace = TRUE) - 1)
        c <- diff(c(0, cuts, sum(r)))
        tables <- random_tables(5, r, c, seed = 1)
        expect_length(tables, 5)
        for (x in tables) {
            expect_identical(dim(x), c(length(r), length(c)))
            expect_identical(rowSums(x), as.numeric(r))
            expect_identical(colSums(x), as.numeric(c))
        }
    }
    expect_identical(random_tables(0, 3, 3), list())
})

test_that("the law on a tiny table is that of every table's probability", {
    r <- c(2, 2)
    c <- c(1, 1, 2)
    # The tables are fixed by their first row: (x11, x12, 2 - x11 - x12).
    first_rows <- list(c(1, 1, 0), c(1, 0, 1), c(0, 1, 1), c(0, 0, 2))
    probability <- vapply(first_rows, function(x) {
        table <- rbind(x, c - x)
        prod(factorial(r)) * prod(factorial(c)) / (factorial(4) * prod(factorial(table)))
    }, numeric(1))
    expect_equal(sum(probability), 1)
    tables <- random_tables(20000, r, c, seed = 5)
    key <- vapply(tables, function(x) paste(x[1, ], collapse = " "), "")
    observed <- table(factor(key, levels = vapply(first_rows, paste, "", collapse = " ")))
    test <- suppressWarnings(chisq.test(as.vector(observed), p = probability))
    expect_gt(test$p.value, 1e-4)
})

test_that("margins that make no table are refused with the library's reason", {
    expect_error(random_tables(1, c(3, 2), c(4, 2)),
                 "the row sums add up to 5 and the column sums to 6: a table has one total", fixed = TRUE)
    expect_error(random_tables(1, c(3, -1), c(2)), "row sum 2 is -1: sums must be 0 or more", fixed = TRUE)
    expect_error(random_tables(1, c(1.5, 2), c(3.5)), "r: expected a vector of whole numbers", fixed = TRUE)
    expect_error(random_tables(1, c(NA, 2), c(2)), "r: expected a vector of whole numbers", fixed = TRUE)
    expect_error(random_tables(-1, 2, 2), "n: expected a whole number from 0 to", fixed = TRUE)
    expect_error(random_tables(1, 2, 2, seed = 2^31), "seed: expected a whole number", fixed = TRUE)
    expect_error(random_tables(1e9, rep(1000, 26), rep(26, 1000)), "MB, more than the", fixed = TRUE,
                 class = "nullrich_out_of_memory_error")
    expect_error(random_tables(1, c(3, 2), c(4, 2)), class = "nullrich_invalid_argument_error")
})

test_that("nullrich_commsim is a vegan null model of fixed margins for oecosimu and simulate", {
    skip_if_not_installed("vegan")
    comm <- matrix(c(3, 1, 0, 2, 5, 1, 0, 2, 4, 1, 1, 1), 3)
    model <- vegan::nullmodel(comm, nullrich_commsim())
    sims <- simulate(model, nsim = 6, seed = 8)
    expect_identical(dim(sims), c(3L, 4L, 6L))
    expect_identical(storage.mode(sims), "integer")
    for (k in 1:6) {
        expect_equal(rowSums(sims[, , k]), rowSums(comm), ignore_attr = TRUE)
        expect_equal(colSums(sims[, , k]), colSums(comm), ignore_attr = TRUE)
    }
    expect_identical(unclass(simulate(model, nsim = 6, seed = 8)), unclass(sims))
    set.seed(4)
    result <- vegan::oecosimu(comm, function(x) sum(x > 0), method = nullrich_commsim(), nsimul = 49)
    expect_identical(dim(result$oecosimu$simulated), c(1L, 49L))
    expect_true(all(result$oecosimu$simulated <= sum(comm > 0) + 3))
})
