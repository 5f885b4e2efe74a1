# Small tables shared by the tests.
tiny_table <- function() {
    matrix(c(2, 0, 1,
             0, 2, 0),
           nrow = 2, byrow = TRUE, dimnames = list(c("a", "b"), c("x", "y", "z")))
}

# The meadow table and its groups as nullrich-batch reads them.
write_meadow_files <- function(m, folder) {
    files <- list(table = file.path(folder, "meadow.csv"), groups = file.path(folder, "groups.csv"))
    utils::write.csv(m$comm, files$table)
    utils::write.csv(data.frame(site = rownames(m$comm), group = as.character(m$groups)), files$groups,
                     row.names = FALSE)
    files
}

meadow_table <- function() {
    utils::data("meadow", package = "nullrich", envir = environment())
    list(comm = meadow, groups = meadow_groups)
}

# Every way to place the individuals: each subset of individuals of the
# first site's size is equally likely; the richness of that site.
enumerated_richness <- function(abundance, size) {
    species_of <- rep(seq_along(abundance), abundance)
    picks <- utils::combn(length(species_of), size)
    richness <- apply(picks, 2, function(pick) length(unique(species_of[pick])))
    table(factor(richness, levels = 0:length(abundance))) / ncol(picks)
}
