# A folder of the test's own, removed when the test ends.
withr_local_folder <- function(env = parent.frame()) {
    folder <- tempfile("nullrich-test-")
    dir.create(folder)
    do.call(on.exit, list(substitute(unlink(folder, recursive = TRUE), list(folder = folder)), add = TRUE),
            envir = env)
    folder
}
