# Times richness_test() on a census-like table beside vegan's oecosimu() with
# r2dtable in the same session, and the share of the call spent outside the
# library's passes (converting the table, building the result).
# Usage: Rscript r/bench/compare_vegan.R   (with nullrich and vegan installed)
library(nullrich)
library(vegan)
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "census.R"))
census <- census_like()
comm <- census$comm
groups <- census$groups
cat(sprintf("table: %d sites, %d species, %d individuals, %d groups; %d cores\n\n", nrow(comm), ncol(comm),
            sum(comm), length(unique(groups)), parallel::detectCores()))

elapsed <- function(expr) unname(system.time(expr)["elapsed"])
best_of <- function(times, expr) {
    call <- substitute(expr)
    where <- parent.frame()
    min(vapply(seq_len(times), function(i) unname(system.time(eval(call, where))["elapsed"]), numeric(1)))
}
set.seed(1)
cat(sprintf("richness_test(comm, groups, passes = 9999, exact = TRUE)   %6.2f s\n",
            best_of(3, richness_test(comm, groups, passes = 9999, exact = TRUE))))
cat(sprintf("richness_test(comm, groups, passes = 9999, exact = FALSE)  %6.2f s\n",
            best_of(3, richness_test(comm, groups, passes = 9999, exact = FALSE))))
cat(sprintf("richness_test(..., exact = FALSE, threads = 1)             %6.2f s\n",
            best_of(3, richness_test(comm, groups, passes = 9999, exact = FALSE, threads = 1))))
cat(sprintf("richness_exact(comm, groups)                               %6.2f s\n",
            best_of(3, richness_exact(comm, groups))))
cat(sprintf("oecosimu(comm, specnumber, \"r2dtable\", nsimul = 9999)      %6.2f s\n",
            best_of(1, oecosimu(comm, specnumber, "r2dtable", nsimul = 9999))))

# The call's own work: the table in, the report out (100 times each).
prepare <- elapsed(for (i in 1:100) run <- nullrich:::prepare_run(comm, groups)) / 100
nullrich:::.nr_start_passes(run, "shuffle", -5L, 0L, TRUE)
nullrich:::.nr_draw(run, 9999, FALSE)
report <- elapsed(for (i in 1:100) as.data.frame(nullrich:::.nr_report(run))) / 100
whole <- best_of(3, richness_test(comm, groups, passes = 9999, exact = FALSE))
cat(sprintf("conversion %.2f ms + result %.2f ms = %.2f%% of the passes-only call (%.2f s)\n",
            1000 * prepare, 1000 * report, 100 * (prepare + report) / whole, whole))
