# A census-like table: 50 sites, 225 species with long-tailed abundances
# (about 21,000 individuals), species aggregated in space, 5 groups of 10
# sites. Deterministic for a given seed.
census_like <- function(seed = 42) {
    old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv()) else NULL
    on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
    set.seed(seed)
    abundance <- pmax(1, round(rlnorm(225, meanlog = 3, sdlog = 1.6)))
    abundance <- pmax(1, round(abundance * 21000 / sum(abundance)))
    comm <- t(vapply(abundance, function(a) as.vector(stats::rmultinom(1, a, stats::rgamma(50, shape = 0.5))),
                     numeric(50)))
    comm <- t(comm)
    dimnames(comm) <- list(sprintf("site%02d", 1:50), sprintf("sp%03d", 1:225))
    list(comm = comm, groups = rep(sprintf("plot%d", 1:5), each = 10))
}
