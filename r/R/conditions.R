# The package's errors and warnings are conditions with classes, so that
# tryCatch() and withCallingHandlers() can tell them apart:
#   c("nullrich_<code>_error", "nullrich_error", "error", "condition")
# where <code> is the library's kind of failure (invalid_argument,
# invalid_data, out_of_memory, no_threads, wrong_order), for the library's
# refusals and for the checks made here alike; and
#   c("nullrich_<kind>_warning", "nullrich_warning", "warning", "condition")
# for warnings. The messages are those the library or nullrich-batch gives.

nullrich_condition <- function(message, kind, type, call = NULL) {
    structure(class = c(sprintf("nullrich_%s_%s", kind, type), sprintf("nullrich_%s", type), type, "condition"),
              list(message = message, call = call))
}

# An error of the library's code `code` ("invalid_argument", ...).
nullrich_stop <- function(code, ...) stop(nullrich_condition(paste0(...), code, "error"))

# Signalled by the compiled code for the library's failures.
library_error <- function(code, message) stop(nullrich_condition(message, code, "error"))

nullrich_warning <- function(kind, ...) warning(nullrich_condition(paste0(...), kind, "warning"))

# A note, as message() gives it: the text ends with a newline.
nullrich_message <- function(kind, ...) message(nullrich_condition(paste0(..., "\n"), kind, "message"))
