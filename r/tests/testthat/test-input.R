# What richness_test() accepts as a community and its groups, and what it
# refuses: the same table in any accepted form gives the same report.

test_that("groups named by site are matched by name, not by position", {
    comm <- rbind(a = c(x = 2, y = 0), b = c(1, 1), c = c(0, 3))
    in_order <- richness_test(comm, groups = c("g", "h", "g"), passes = 0, exact = TRUE)
    shuffled <- richness_test(comm, groups = c(c = "g", a = "g", b = "h"), passes = 0, exact = TRUE)
    as_frame <- richness_test(comm, groups = data.frame(site = c("b", "c", "a"), group = c("h", "g", "g")),
                              passes = 0, exact = TRUE)
    expect_identical(shuffled$column, in_order$column)
    expect_identical(shuffled$exact_p_two_sided, in_order$exact_p_two_sided)
    expect_identical(as_frame$exact_p_two_sided, in_order$exact_p_two_sided)
})

test_that("group labels that mean missing put a site in no group, as in a groups file", {
    comm <- rbind(a = c(x = 2, y = 0), b = c(1, 1), c = c(0, 3))
    for (label in c(NA, "", "NA", "NaN", "N/A", "#N/A")) {
        result <- richness_test(comm, groups = c("g", label, "g"), passes = 0, exact = TRUE)
        expect_identical(result$column, c("a", "b", "c", "g"), info = label)
    }
})

test_that("groups that do not match the sites are refused", {
    comm <- rbind(a = c(x = 2, y = 0), b = c(1, 1), c = c(0, 3))
    cases <- list(
        list(groups = c(a = "g", b = "h"), message = 'groups leave out 1 site(s) of the table, e.g. "c"'),
        list(groups = c(a = "g", b = "h", c = "g", d = "h"), message = 'groups name 1 site(s) not in the table, e.g. "d"'),
        list(groups = c(a = "g", a = "h", c = "g"), message = 'groups name site "a" more than once'),
        list(groups = data.frame(site = "a"), message = "groups as a data frame needs a site and a group column"))
    for (case in cases) expect_error(richness_test(comm, case$groups, passes = 0, exact = TRUE), case$message, fixed = TRUE)
})

test_that("a table read without row.names = 1 is not taken for one more species", {
    comm <- data.frame(x = c(2, 1, 0), y = c(0, 1, 3), row.names = c("a", "b", "c"))
    file <- tempfile(fileext = ".csv")
    on.exit(unlink(file))
    utils::write.csv(unname_rows <- data.frame(x = comm$x, y = comm$y), file)
    read_back <- utils::read.csv(file)
    expect_identical(names(read_back), c("X", "x", "y"))
    expect_warning(result <- richness_test(read_back, passes = 0, exact = TRUE), 'the first column "X" runs 1..3', fixed = TRUE)
    expect_identical(result$exact_p_two_sided, richness_test(unname(as.matrix(unname_rows)), passes = 0, exact = TRUE)$exact_p_two_sided)
    utils::write.csv(comm, file)
    expect_error(richness_test(utils::read.csv(file), passes = 0, exact = TRUE),
                 "read the table with read.csv(file, row.names = 1)", fixed = TRUE)
})

test_that("taxa as rows give the same answer as sites as rows", {
    comm <- rbind(a = c(x = 2, y = 0, z = 1), b = c(1, 1, 0))
    expect_identical(richness_test(t(comm), taxa_are_rows = TRUE, passes = 0, exact = TRUE),
                     richness_test(comm, passes = 0, exact = TRUE))
})

test_that("passes = 0 without the exact distribution is refused", {
    expect_error(richness_test(tiny_table(), passes = 0, exact = FALSE),
                 "passes = 0 draws nothing: give exact = TRUE for the exact null distribution alone", fixed = TRUE)
})

test_that("a phyloseq object brings its orientation and its sample variables", {
    skip_if_not_installed("phyloseq")
    counts <- matrix(c(2, 1, 0, 0, 1, 3, 1, 0, 2), nrow = 3, dimnames = list(c("t1", "t2", "t3"), c("a", "b", "c")))
    samples <- data.frame(habitat = c("soil", "water", "soil"), row.names = c("a", "b", "c"))
    physeq <- phyloseq::phyloseq(phyloseq::otu_table(counts, taxa_are_rows = TRUE), phyloseq::sample_data(samples))
    from_phyloseq <- richness_test(physeq, groups = "habitat", passes = 0, exact = TRUE)
    from_matrix <- richness_test(t(counts), groups = c(a = "soil", b = "water", c = "soil"), passes = 0, exact = TRUE)
    expect_identical(from_phyloseq$exact_p_two_sided, from_matrix$exact_p_two_sided)
    expect_identical(from_phyloseq$column, c("a", "b", "c", "soil", "water"))
    expect_error(richness_test(physeq, groups = "depth", passes = 0, exact = TRUE),
                 'groups = "depth" is not a sample variable; they are: habitat', fixed = TRUE)
})

test_that("a subset of the report's columns prints as a data frame", {
    result <- richness_test(tiny_table(), passes = 0, exact = TRUE)
    expect_output(print(result[, c("column", "observed")]), "observed")
})

test_that("a table whose shape suggests taxa as rows draws a warning that says how to turn it", {
    # `sites` x `species`, every site holding one species.
    shaped <- function(sites, species) {
        m <- matrix(0, sites, species, dimnames = list(paste0("plot", seq_len(sites)), paste0("sp", seq_len(species))))
        m[cbind(seq_len(sites), (seq_len(sites) - 1) %% species + 1)] <- 2
        m
    }
    expect_warning(richness_null(shaped(1000, 20), passes = 2, seed = 1),
                   paste("1000 sites but only 20 species: are the taxa the rows, read as sites?",
                         "If so, give taxa_are_rows = TRUE, or t(comm)"), fixed = TRUE)
    expect_warning(richness_null(t(shaped(5000, 3)), passes = 2, seed = 1, taxa_are_rows = TRUE),
                   "5000 sites but only 3 species: are the taxa the rows, read as sites? If so, leave out taxa_are_rows = TRUE",
                   fixed = TRUE)
    # Ordinary shapes: fewer than 50 sites a species, fewer than 1,000 sites,
    # BCI's and dune's, and the turned table read the right way.
    for (shape in list(c(1000, 21), c(999, 2), c(50, 225), c(20, 30)))
        expect_warning(richness_null(shaped(shape[1], shape[2]), passes = 2, seed = 1), NA)
    expect_warning(richness_null(t(shaped(1000, 20)), passes = 2, seed = 1), NA)
})

test_that("group_column takes one column of a data frame of sample metadata; a wider frame without it is refused", {
    comm <- matrix(c(3, 0, 2, 1, 0, 4, 2, 1, 1, 0, 2, 5), nrow = 4,
                   dimnames = list(c("s1", "s2", "s3", "s4"), c("a", "b", "c")))
    two_columns <- data.frame(site = c("s1", "s2", "s3", "s4"), group = c("x", "x", "y", NA))
    expected <- richness_exact(comm, two_columns)
    # Sites as row names, as vegan's environment tables hold them.
    env <- data.frame(depth = c(625753.967, 2, 3, 4), habitat = c("x", "x", "y", NA), moist = 1:4,
                      row.names = c("s1", "s2", "s3", "s4"))
    expect_message(by_rows <- richness_exact(comm, env, group_column = "habitat"),
                   "note: groups from column \"habitat\", sites from the row names", fixed = TRUE)
    expect_identical(by_rows, expected)
    # Sites as the first column, as read_q2metadata and read.csv without row.names give them.
    qiime <- data.frame(SampleID = c("s4", "s3", "s2", "s1"), habitat = c(NA, "y", "x", "x"), other = 4:1)
    expect_message(by_column <- richness_exact(comm, qiime, group_column = "habitat"),
                   "note: groups from column \"habitat\", sites from column \"SampleID\"", fixed = TRUE)
    expect_identical(by_column, expected)
    expect_error(richness_exact(comm, env),
                 paste("groups has 3 columns (\"depth\", \"habitat\", \"moist\"); a data frame of groups has two, a",
                       "site and its group. To take the groups from one column of a data frame of sample metadata,",
                       "whose row names (or first column) name the sites, give group_column = \"NAME\""), fixed = TRUE)
    # Two variables beside row names are an environment table too, not a site and group pair; a pair
    # whose row names repeat its site column stays a pair.
    expect_error(richness_exact(comm, env[c("depth", "habitat")]),
                 paste("groups has row names and 2 columns (\"depth\", \"habitat\"); a data frame of groups has two, a",
                       "site and its group. To take the groups"), fixed = TRUE, class = "nullrich_invalid_argument_error")
    expect_identical(suppressMessages(richness_exact(comm, env[c("depth", "habitat")], group_column = "habitat")),
                     expected)
    expect_identical(richness_exact(comm, data.frame(plot = rownames(env), habitat = env$habitat,
                                                     row.names = rownames(env))), expected)
    expect_error(richness_exact(comm, env, group_column = "Habitat"),
                 "groups has no column \"Habitat\"; its columns are \"depth\", \"habitat\", \"moist\"", fixed = TRUE)
    expect_error(richness_exact(comm, group_column = "habitat"), "give groups too", fixed = TRUE)
    expect_error(richness_exact(comm, env, group_column = c("a", "b")), "group_column must be one column name",
                 fixed = TRUE)
})
