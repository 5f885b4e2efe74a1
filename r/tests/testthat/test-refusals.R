# One set of input rules: each case is one input written twice, as the R
# objects a user hands to richness_test() and as the CSV files (a table, and
# a groups file) that the same user hands to nullrich-batch. Both faces must
# refuse it, or both take it, and a refusal must give the same cause in both.
# ctest names the executable in NULLRICH_BATCH_EXE.

# Sites a and b, species x, y and z; `a` and `b` give a site's counts.
two_sites <- function(a = c(2, 0, 1), b = c(0, 2, 0), sites = c("a", "b"), species = c("x", "y", "z")) {
    matrix(c(a, b), nrow = 2, byrow = TRUE, dimnames = list(sites, species))
}

two_sites_csv <- function(a = "2,0,1", b = "0,2,0", sites = c("a", "b"), header = ",x,y,z") {
    c(header, paste0(sites[1], ",", a), paste0(sites[2], ",", b))
}

input_cases <- list(
    list(case = "duplicate species", comm = two_sites(species = c("x", "x", "z")),
         csv = two_sites_csv(header = ",x,x,z"), cause = 'species "x" twice (species 1 and 2)'),
    list(case = "duplicate site", comm = two_sites(sites = c("a", "a")),
         csv = two_sites_csv(sites = c("a", "a")), cause = 'site "a" is also'),
    list(case = "empty site name", comm = two_sites(sites = c("a", "")),
         csv = two_sites_csv(sites = c("a", "")), cause = "site name is empty"),
    list(case = "no species", comm = two_sites()[, 0, drop = FALSE], csv = c("site", "a", "b"),
         cause = "no species"),
    list(case = "negative count", comm = two_sites(b = c(0, -3, 0)), csv = two_sites_csv(b = "0,-3,0"),
         cause = "count is negative"),
    list(case = "every count zero", comm = two_sites(a = c(0, 0, 0), b = c(0, 0, 0)),
         csv = two_sites_csv(a = "0,0,0", b = "0,0,0"), cause = "the table holds no individuals: every count is 0"),
    list(case = "fraction", comm = two_sites(b = c(0, 2.5, 0)), csv = two_sites_csv(b = "0,2.5,0"),
         cause = "count is not a whole number"),
    list(case = "NA count", comm = two_sites(b = c(0, NA, 0)), csv = two_sites_csv(b = "0,NA,0"),
         cause = "count is missing"),
    list(case = "count beyond 2147483647", comm = two_sites(a = c(2147483648, 0, 1)),
         csv = two_sites_csv(a = "2147483648,0,1"), cause = "count is out of range"),
    list(case = "total beyond 2^31 is read", comm = two_sites(a = c(2147483647, 0, 1), b = c(0, 2147483647, 5)),
         csv = two_sites_csv(a = "2147483647,0,1", b = "0,2147483647,5"), cause = NA),
    list(case = "total beyond 68719476735",
         comm = matrix(2147483647, nrow = 2, ncol = 20, dimnames = list(c("a", "b"), paste0("s", 1:20))),
         csv = c(paste0(",", paste0("s", 1:20, collapse = ",")), paste0("a,", paste(rep(2147483647, 20), collapse = ",")),
                 paste0("b,", paste(rep(2147483647, 20), collapse = ","))),
         cause = "the counts add up to more than 68719476735"),
    list(case = "group named like a site", comm = two_sites(), groups = c(a = "b", b = "g"),
         groups_csv = c("site,group", "a,b", "b,g"), csv = two_sites_csv(), cause = 'group "b" has the name of a site'),
    list(case = "passes = 0 without the exact distribution", comm = two_sites(), csv = two_sites_csv(), passes = 0,
         cause = "0 draws nothing"),
    list(case = "group label N/A is no group", comm = two_sites(), groups = c("g", "N/A"),
         groups_csv = c("site,group", "a,g", "b,N/A"), csv = two_sites_csv(), cause = NA))

batch_or_skip <- function() {
    exe <- Sys.getenv("NULLRICH_BATCH_EXE")
    skip_if(exe == "" || !file.exists(exe),
            "NULLRICH_BATCH_EXE does not name a nullrich-batch executable (ctest sets it)")
    exe
}

# nullrich-batch on the case's files: its status, what it said, and its report.
run_batch_case <- function(exe, case, folder) {
    table <- file.path(folder, "table.csv")
    writeLines(case$csv, table)
    args <- shQuote(table)
    if (!is.null(case$groups_csv)) {
        groups <- file.path(folder, "groups.csv")
        writeLines(case$groups_csv, groups)
        args <- c(args, "--groups", shQuote(groups))
    }
    report <- file.path(folder, "report.csv")
    unlink(report)
    args <- c(args, "-n", if (is.null(case$passes)) 99 else case$passes, "-s", "-5", "-q", "--report", shQuote(report))
    said <- suppressWarnings(system2(exe, args, stdout = TRUE, stderr = TRUE))
    status <- attr(said, "status")
    list(status = if (is.null(status)) 0L else status, said = paste(said, collapse = "\n"),
         report = if (file.exists(report)) utils::read.csv(report) else NULL)
}

run_r_case <- function(case) {
    tryCatch(richness_test(case$comm, case$groups, passes = if (is.null(case$passes)) 99 else case$passes,
                           seed = -5),
             error = function(e) conditionMessage(e))
}

test_that("R and nullrich-batch refuse the same inputs for the same cause, and take the same inputs alike", {
    exe <- batch_or_skip()
    folder <- withr_local_folder()
    for (case in input_cases) {
        batch <- run_batch_case(exe, case, folder)
        ours <- run_r_case(case)
        if (is.na(case$cause)) {
            expect_identical(batch$status, 0L, label = paste(case$case, "batch status:", batch$said))
            expect_s3_class(ours, "nullrich_test")
            expect_identical(batch$report$column, ours$column, label = case$case)
            for (field in setdiff(names(batch$report), c("column", "type")))
                expect_identical(as.double(batch$report[[field]]), as.double(ours[[field]]),
                                 label = paste(case$case, field))
            next
        }
        expect_true(batch$status != 0, label = paste(case$case, "refused by nullrich-batch"))
        expect_true(grepl(case$cause, batch$said, fixed = TRUE),
                    label = paste0(case$case, ": nullrich-batch said \"", batch$said, "\""))
        expect_true(is.character(ours) && grepl(case$cause, ours, fixed = TRUE),
                    label = paste0(case$case, ": R said \"", paste(format(ours), collapse = " "), "\""))
    }
})
