\name{nullrich_error}
\alias{nullrich_error}
\alias{nullrich_warning}
\alias{nullrich-conditions}
\title{The package's errors and warnings, as conditions with classes}
\description{
Every error of the package is a condition of class
\code{c("nullrich_<code>_error", "nullrich_error", "error", "condition")},
and every warning one of class
\code{c("nullrich_<kind>_warning", "nullrich_warning", "warning", "condition")},
so that \code{tryCatch()} and \code{withCallingHandlers()} can tell them
apart. The messages are those that \code{nullrich-batch} gives for the same
cause.
}
\details{
\code{<code>} is the kind of failure that the nullrich library names, the
same for the library's refusals and for the checks of arguments made in R:
\describe{
  \item{\code{invalid_argument}}{an argument out of its range or of the wrong
    type (\code{passes = 2.5}, \code{threads = 0}, \code{alternative = "lower"},
    \code{sizes = 0}), options that cannot work together (\code{passes = 0}
    without \code{exact = TRUE}), a curve size beyond the table's
    individuals, or a method that cannot draw the table.}
  \item{\code{invalid_data}}{a table or groups refused by the rules of the
    table reader: counts that are not whole, negative or missing; repeated or
    empty names; groups that do not match the sites; a BIOM file that cannot
    be read.}
  \item{\code{out_of_memory}}{the work asked for, or the table, does not fit
    in the memory this process may still take; the message gives the
    estimate and what to change.}
  \item{\code{no_threads}}{the system would not start a worker thread.}
  \item{\code{wrong_order}}{a call that needs an earlier one.}
}
The warnings' kinds:
\describe{
  \item{\code{turned_table}}{the table's shape suggests its taxa are the
    rows (\code{taxa_are_rows = TRUE} or \code{t(comm)} may be meant).}
  \item{\code{row_numbers}}{a first column of row numbers, as
    \code{read.csv(file)} reads a file that \code{write.csv} wrote, was
    dropped.}
  \item{\code{plan}}{said by the library before the run, e.g. that seeds
    from -1 up give the rejection method one stream.}
}
The notes on what a BIOM file's reader skipped are messages of class
\code{c("nullrich_note_message", "nullrich_message", "message", "condition")}.
}
\examples{
data(meadow)
bad <- meadow
bad[1, 1] <- 2.5
tryCatch(richness_test(bad, passes = 99),
         nullrich_invalid_data_error = function(e) cat("refused table:", conditionMessage(e), "\n"),
         nullrich_error = function(e) cat("other refusal:", conditionMessage(e), "\n"))
tryCatch(richness_test(meadow, passes = -1),
         nullrich_invalid_argument_error = function(e)
             cat("bad argument:", conditionMessage(e), "\n"))
}
\seealso{\code{\link{richness_test}}, \code{\link{conditions}}}
