test_that("set.seed() repeats a run; the seed drawn is below -1 and recorded", {
    m <- meadow_table()
    set.seed(2024)
    first <- richness_test(m$comm, m$groups, passes = 300, exact = FALSE)
    set.seed(2024)
    second <- richness_test(m$comm, m$groups, passes = 300, exact = FALSE)
    expect_identical(first, second)
    expect_lt(attr(first, "seed"), -1)
    again <- richness_test(m$comm, m$groups, passes = 300, exact = FALSE, seed = attr(first, "seed"))
    expect_identical(again, first)
})

test_that("runs do not depend on chunks or threads", {
    m <- meadow_table()
    for (method in c("shuffle", "rejection")) {
        long <- richness_null(m$comm, m$groups, passes = 1234, seed = -9, method = method, threads = 2)
        short <- richness_null(m$comm, m$groups, passes = 501, seed = -9, method = method, threads = 1)
        expect_identical(long[1:501, ], short[1:501, ], ignore_attr = TRUE)
    }
})

test_that("different seeds give different streams", {
    m <- meadow_table()
    for (method in c("shuffle", "rejection"))
        expect_false(identical(richness_null(m$comm, passes = 200, seed = -2, method = method),
                               richness_null(m$comm, passes = 200, seed = -3, method = method)))
})

test_that("a rejection seed from -1 up is warned about", {
    m <- meadow_table()
    expect_warning(richness_null(m$comm, passes = 5, seed = 4, method = "rejection"),
                   "every seed from -1 up gives the stream of seed -1; seed 4 repeats it", fixed = TRUE)
    expect_no_warning(richness_null(m$comm, passes = 5, seed = 4, method = "shuffle"))
})

test_that("seed -2^31, which an R integer cannot hold, is refused before any work", {
    m <- meadow_table()
    for (call in list(function() richness_null(m$comm, passes = 5, seed = -2^31),
                      function() richness_test(m$comm, passes = 5, seed = -2^31)))
        expect_error(expect_no_warning(call()), "seed: -2147483648 cannot be recorded as an R integer", fixed = TRUE)
    expect_identical(attr(richness_null(m$comm, passes = 5, seed = -2^31 + 1), "seed"), -2147483647L)
})
