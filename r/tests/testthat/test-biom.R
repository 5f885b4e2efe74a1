# BIOM files written by biom-format: the report is nullrich-batch's for the
# same table in CSV, groups may be given by sample, and a malformed file is
# refused naming the file and the cause.

# The files of tests/data/biom_fixtures.py, from a Python with biom-format and h5py.
biom_fixtures <- function(folder) {
    script <- normalizePath(file.path(Sys.getenv("NULLRICH_SOURCE_DIR"), "tests", "data", "biom_fixtures.py"),
                            mustWork = FALSE)
    skip_if(!file.exists(script), "NULLRICH_SOURCE_DIR does not name the source tree (tests/data/biom_fixtures.py)")
    for (python in c("python3", "/usr/bin/python3")) {
        if (suppressWarnings(system2(python, c("-c", shQuote("import biom, h5py")), stdout = FALSE,
                                     stderr = FALSE)) == 0) {
            status <- system2(python, c(shQuote(script), shQuote(folder)))
            if (status != 0) stop("biom_fixtures.py failed")
            return(invisible(folder))
        }
    }
    skip("no python3 with biom-format and h5py (Debian: python3-biom-format python3-h5py)")
}

test_that("a BIOM file gives nullrich-batch's report of the same table in CSV", {
    exe <- batch_executable()
    folder <- withr_local_folder()
    biom_fixtures(folder)
    groups_file <- file.path(folder, "groups.csv")
    writeLines(c("site,habitat", "s1,north", "s2,north", "s3,south", "s4,south"), groups_file)
    report_file <- file.path(folder, "report.csv")
    run_batch(exe, c(shQuote(file.path(folder, "census.csv")), "--groups", shQuote(groups_file), "-s", "5", "-n",
                 "300", "-q", "--exact", "--report", shQuote(report_file)))
    batch <- utils::read.csv(report_file)
    groups <- c(s1 = "north", s2 = "north", s3 = "south", s4 = "south", s5 = NA)
    for (name in c("census.biom", "census_sparse.json")) {
        expect_message(ours <- richness_test(file.path(folder, name), groups, passes = 300, seed = 5, exact = TRUE),
                       "observation metadata")
        expect_identical(names(batch), names(ours))
        for (field in names(batch)) {
            if (is.character(ours[[field]])) {
                expect_identical(batch[[field]], ours[[field]], label = paste(name, field))
            } else {
                expect_identical(as.double(batch[[field]]), as.double(ours[[field]]), label = paste(name, field))
            }
        }
    }
})

test_that("a malformed BIOM file is refused with the file and the cause", {
    folder <- withr_local_folder()
    biom_fixtures(folder)
    path <- file.path(folder, "bad_fraction.biom")
    expect_error(richness_test(path, passes = 10),
                 paste0(path, ": observation \"Acer rubrum\", sample \"s5\": count is not a whole number: 1.5"),
                 fixed = TRUE)
    expect_error(richness_test(file.path(folder, "census.csv"), passes = 10), "not a BIOM file", fixed = TRUE)
})

test_that("without groups, the note of unread sample metadata says how to group by it, in each face's words", {
    exe <- batch_executable()
    folder <- withr_local_folder()
    biom_fixtures(folder)
    path <- file.path(folder, "census_meta.json")
    listed <- paste0(path, ': sample metadata ("barcode", "depth", "habitat") is skipped: ')
    batch <- run_batch(exe, c(shQuote(path), "-s", "1", "-n", "10", "-q", "--report", "/dev/null"))
    expect_true(paste0("nullrich-batch: note: ", listed, "give --group-column NAME to group the sites by one of them")
                %in% batch)
    expect_message(richness_test(path, passes = 10, seed = 1),
                   paste0(listed, 'give group_column = "NAME" to group the sites by one of them'), fixed = TRUE)
    expect_message(richness_test(path, c(s1 = "g", s2 = "g", s3 = NA, s4 = NA, s5 = NA), passes = 10, seed = 1),
                   paste0(listed, "groups come from the groups given"), fixed = TRUE)
})

test_that("group_column takes the groups from a BIOM file's sample metadata, as nullrich-batch does", {
    exe <- batch_executable()
    folder <- withr_local_folder()
    biom_fixtures(folder)
    for (name in c("census_meta.biom", "census_meta.json")) {
        report_file <- file.path(folder, paste0(name, ".csv"))
        run_batch(exe, c(shQuote(file.path(folder, name)), "--group-column", "habitat", "-s", "5", "-n", "300",
                         "-q", "--exact", "--report", shQuote(report_file)))
        batch <- utils::read.csv(report_file)
        expect_message(ours <- richness_test(file.path(folder, name), passes = 300, seed = 5, exact = TRUE,
                                             group_column = "habitat"),
                       "groups come from sample metadata \"habitat\"; the other sample metadata (\"barcode\", \"depth\") is skipped",
                       fixed = TRUE)
        expect_identical(batch$column, ours$column)
        expect_identical(batch$p_fwer, ours$p_fwer)
        expect_identical(batch$exact_p_lower, ours$exact_p_lower)
    }
    expect_error(richness_test(file.path(folder, "census_meta.biom"), passes = 10, group_column = "colour"),
                 "census_meta.biom: no sample has the metadata \"colour\"; the samples have \"barcode\", \"depth\", \"habitat\"",
                 fixed = TRUE)
})
