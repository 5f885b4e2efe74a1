# nullrich-batch, for the tests that compare with it. ctest names the
# executable in NULLRICH_BATCH_EXE.

batch_executable <- function() {
    exe <- Sys.getenv("NULLRICH_BATCH_EXE")
    skip_if(exe == "" || !file.exists(exe), "NULLRICH_BATCH_EXE does not name a nullrich-batch executable")
    exe
}

run_batch <- function(exe, args) {
    output <- suppressWarnings(system2(exe, args, stdout = TRUE, stderr = TRUE))
    status <- attr(output, "status")
    if (!is.null(status) && status != 0) stop("nullrich-batch failed: ", paste(output, collapse = "\n"))
    output
}
