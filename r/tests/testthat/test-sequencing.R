# Sequencing tables as they come: QIIME's text export of a .biom file read
# with read.delim, and the estimate told before a long run of passes.

qiime_export_lines <- function() {
    c("# Constructed from biom file",
      "#OTU ID\tSoil.1\tSoil.2\tGut.1\tGut.2\ttaxonomy",
      "4479944\t412.0\t380.0\t0.0\t3.0\tk__Bacteria; p__Acidobacteria",
      "1105376\t95.0\t120.0\t2.0\t0.0\tk__Bacteria; p__Proteobacteria",
      "4369859\t0.0\t1.0\t530.0\t611.0\tk__Bacteria; p__Bacteroidetes",
      "359572\t0.0\t0.0\t240.0\t198.0\tk__Bacteria; p__Firmicutes",
      "1128285\t17.0\t0.0\t0.0\t1.0\tk__Archaea; p__Crenarchaeota",
      "816470\t3.0\t9.0\t0.0\t0.0\tUnassigned")
}

test_that("QIIME's text export, read with read.delim, is the table with taxa as rows", {
    path <- tempfile(fileext = ".tsv")
    on.exit(unlink(path))
    writeLines(qiime_export_lines(), path)
    otu <- read.delim(path, skip = 1, row.names = 1, check.names = FALSE)
    expect_error(richness_test(otu, passes = 9, seed = -3, taxa_are_rows = TRUE), "\"taxonomy\"")
    otu$taxonomy <- NULL
    groups <- c(Soil.1 = "soil", Soil.2 = "soil", Gut.1 = "gut", Gut.2 = "gut")
    from_export <- richness_test(otu, groups, passes = 199, seed = -3, taxa_are_rows = TRUE)
    sites_as_rows <- richness_test(t(as.matrix(otu)), groups, passes = 199, seed = -3)
    expect_identical(from_export$column, c("Soil.1", "Soil.2", "Gut.1", "Gut.2", "soil", "gut"))
    expect_identical(from_export$observed, c(4L, 4L, 3L, 4L, 5L, 5L))
    expect_identical(from_export, sites_as_rows)
})

test_that("a long run of passes is announced with the cost model's estimate", {
    run <- nullrich:::prepare_run(tiny_table(), NULL)
    # 5 individuals at 5 ns each: 10^12 passes take 25,000 s on one thread.
    expect_message(nullrich:::announce_passes(run, 1e12, "shuffle", 1, shown = TRUE),
                   "about 6.9 h for 1000000000000 passes (shuffle method, 1 thread)", fixed = TRUE)
    expect_silent(nullrich:::announce_passes(run, 1e12, "shuffle", 1, shown = FALSE))
    expect_silent(nullrich:::announce_passes(run, 1e6, "shuffle", 1, shown = TRUE))
    expect_silent(nullrich:::announce_passes(run, 1e12, "rejection", NULL, shown = TRUE))
})
