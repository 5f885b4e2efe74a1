# Whole fixed-margins tables: nullrich against r2dtable per table, and
# through vegan's oecosimu with method = "r2dtable" against
# nullrich_commsim(), on the 16S census (CSV from bench/census_table) and
# BCI (vegan's data(BCI)). Writes BCI's margins for tables_peers.py. Run by
# bench/tables_peers.sh. Usage: Rscript tables_peers.R CENSUS_CSV BCI_MARGINS_OUT
arguments <- commandArgs(TRUE)
suppressPackageStartupMessages({ library(vegan); library(nullrich) })
census <- as.matrix(read.csv(arguments[1], row.names = 1))
data(BCI)
write.csv(data.frame(margin = c(rep("row", nrow(BCI)), rep("column", ncol(BCI))),
                     sum = c(rowSums(BCI), colSums(BCI))), arguments[2], row.names = FALSE)

seconds <- function(expression) unname(system.time(expression)[["elapsed"]])
cat(sprintf("vegan %s, R %s, %d cores\n", packageVersion("vegan"), getRversion(), parallel::detectCores()))
cat("shape,rows,columns,individuals,sampler,ms_per_table\n")
for (shape in list(list("census", census, 20), list("BCI", BCI, 500))) {
    comm <- shape[[2]]
    n <- shape[[3]]
    r <- rowSums(comm)
    c <- colSums(comm)
    invisible(r2dtable(1, r, c)); invisible(random_tables(1, r, c, seed = 1))
    times <- c(`r2dtable` = seconds(r2dtable(n, r, c)),
               `nullrich 1 thread` = seconds(random_tables(n, r, c, seed = 1, threads = 1)),
               `nullrich 2 threads` = seconds(random_tables(n, r, c, seed = 1, threads = 2)),
               `nullrich every core` = seconds(random_tables(n, r, c, seed = 1)))
    for (sampler in names(times))
        cat(sprintf("%s,%d,%d,%.0f,%s,%.4g\n", shape[[1]], nrow(comm), ncol(comm), sum(comm), sampler,
                    1000 * times[[sampler]] / n))
    for (ours in c("nullrich 1 thread", "nullrich 2 threads", "nullrich every core"))
        cat(sprintf("# %s: %s is %.1fx faster than r2dtable\n", shape[[1]], ours, times[["r2dtable"]] / times[[ours]]))
}

# oecosimu on the census: the richness of every sample, 99 simulations.
richness <- function(x) rowSums(x > 0)
nsimul <- 99
set.seed(1)
with_r2dtable <- seconds(oecosimu(census, richness, method = "r2dtable", nsimul = nsimul))
set.seed(1)
with_nullrich_1 <- seconds(oecosimu(census, richness, method = nullrich_commsim(threads = 1), nsimul = nsimul))
set.seed(1)
with_nullrich <- seconds(oecosimu(census, richness, method = nullrich_commsim(), nsimul = nsimul))
cat("oecosimu on the census, 99 simulations, seconds:\n")
cat(sprintf("r2dtable %.2f, nullrich_commsim(threads = 1) %.2f (%.1fx), nullrich_commsim() %.2f (%.1fx)\n",
            with_r2dtable, with_nullrich_1, with_r2dtable / with_nullrich_1, with_nullrich,
            with_r2dtable / with_nullrich))
