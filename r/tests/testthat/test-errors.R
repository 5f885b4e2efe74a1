test_that("bad counts are refused in the library's words", {
    cases <- list(
        list(value = 2.5, message = 'site "b", species "y": count is not a whole number: 2.5'),
        list(value = NA, message = 'site "b", species "y": count is missing'),
        list(value = NaN, message = 'site "b", species "y": count is missing'),
        list(value = -3, message = 'site "b", species "y": count is negative: -3'),
        list(value = 3e9, message = 'site "b", species "y": count is out of range: 3000000000'),
        list(value = Inf, message = 'site "b", species "y": count is out of range: Inf'))
    for (case in cases) {
        comm <- tiny_table()
        comm["b", "y"] <- case$value
        expect_error(richness_test(comm), case$message, fixed = TRUE)
        expect_error(richness_null(comm, passes = 1), case$message, fixed = TRUE)
        expect_error(richness_exact(comm), case$message, fixed = TRUE)
    }
})

test_that("unnamed sites and species are named by number, as R shows a data frame's rows", {
    comm <- unname(tiny_table())
    expect_identical(richness_test(comm, passes = 0, exact = TRUE)$column, c("1", "2"))
    comm[2, 3] <- 0.5
    expect_error(richness_exact(comm), 'site "2", species "3": count is not a whole number: 0.5', fixed = TRUE)
    expect_identical(richness_test(data.frame(x = 1:2, y = 2:1), passes = 0, exact = TRUE)$column, c("1", "2"))
})

test_that("bad tables and arguments are refused", {
    comm <- tiny_table()
    # 40 cells of 2^31 - 1 pass the 68,719,476,735 individuals a table may hold.
    too_many <- matrix(2147483647, nrow = 2, ncol = 20, dimnames = list(c("a", "b"), paste0("s", 1:20)))
    groups_file <- tempfile(fileext = ".csv")
    writeLines(c("site,group", "a,g"), groups_file)
    on.exit(unlink(groups_file))
    cases <- list(
        list(call = quote(richness_test(too_many)), message = 'site "b": the counts add up to more than 68719476735'),
        list(call = quote(richness_test(comm, groups = c("g", "h", "g"))),
             message = "groups has 3 entries, expected 2 (one per site)"),
        list(call = quote(richness_test(comm[0, , drop = FALSE])), message = "the table has no sites"),
        list(call = quote(richness_test(comm[, 0, drop = FALSE])), message = "the table has no species"),
        # A data frame without rows or columns: as.matrix() makes it logical.
        list(call = quote(richness_test(as.data.frame(comm)[0, ])), message = "the table has no sites"),
        list(call = quote(richness_test(as.data.frame(comm)[, 0])), message = "the table has no species"),
        list(call = quote(richness_test(comm, groups = groups_file)),
             message = paste0('groups is the one text "', groups_file, '", not a label per site: R takes groups as a ',
                              'vector or factor, or a data frame; read a site,group file with read.csv("', groups_file,
                              '"), or a sample metadata table with read.csv("', groups_file,
                              '", row.names = 1) and group_column = "NAME"')),
        list(call = quote(richness_test(rbind(comm, a = 1))), message = 'site "a" is also site 1: site 3 repeats the name'),
        list(call = quote(richness_test(data.frame(x = 1:2, y = c("1", "2")))),
             message = 'species "y": counts are not numbers (character)'),
        list(call = quote(richness_test(comm, passes = 2.5)),
             message = "passes: expected a whole number from 0 to 1099511627776, got 2.5"),
        list(call = quote(richness_test(comm, seed = 2^31)),
             message = "seed: expected a whole number from -2147483648 to 2147483647, got 2147483648"),
        list(call = quote(richness_test(comm, threads = 0)),
             message = "threads: expected a whole number from 1 to 1024, got 0"))
    for (case in cases) expect_error(eval(case$call), case$message, fixed = TRUE)
})
