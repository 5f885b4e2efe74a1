# What the exported calls accept as a community and its groups, turned into
# a numeric matrix with sites as rows and a vector of group labels per site.
# Only R's types are handled here; the counts, the names and the group labels
# are checked by the library, by the rules and in the words of nullrich-batch.

# A phyloseq object, or its otu_table alone: taxa may be rows or columns,
# and the object says which. `groups` may then name a sample_data variable.
is_phyloseq <- function(comm) inherits(comm, "phyloseq") || inherits(comm, "otu_table")

phyloseq_community <- function(comm, groups) {
    if (!requireNamespace("phyloseq", quietly = TRUE))
        nullrich_stop("invalid_argument", "comm is a phyloseq object, but the phyloseq package is not installed")
    otu <- phyloseq::otu_table(comm)
    matrix <- methods::as(otu, "matrix")
    if (phyloseq::taxa_are_rows(otu)) matrix <- t(matrix)
    if (is.character(groups) && length(groups) == 1 && is.null(names(groups))) {
        data <- if (inherits(comm, "phyloseq")) phyloseq::sample_data(comm, errorIfNULL = FALSE) else NULL
        if (is.null(data))
            nullrich_stop("invalid_argument",
                          sprintf("groups = \"%s\" names a sample variable, but comm has no sample_data", groups))
        if (!groups %in% names(data))
            nullrich_stop("invalid_argument", sprintf("groups = \"%s\" is not a sample variable; they are: %s", groups,
                                                      paste(names(data), collapse = ", ")))
        groups <- stats::setNames(as.character(data[[groups]]), rownames(data))
    }
    list(comm = matrix, groups = groups)
}

# read.csv(file) without row.names = 1 on a table that write.csv wrote with
# row numbers gives a first column X = 1..n: row numbers, not a species.
drop_row_number_column <- function(comm) {
    if (ncol(comm) < 2) return(comm)
    first <- comm[[1]]
    name <- names(comm)[1]
    if (is.numeric(first) && !anyNA(first) && identical(as.numeric(first), as.numeric(seq_len(nrow(comm)))) &&
        name %in% c("X", "", "...1", "Unnamed: 0")) {
        nullrich_warning("row_numbers",
                         sprintf(paste("the first column \"%s\" runs 1..%d: taken for row numbers and dropped;",
                                       "read the table with read.csv(file, row.names = 1)"), name, nrow(comm)))
        comm <- comm[-1]
    }
    comm
}

community_matrix <- function(comm) {
    if (is.data.frame(comm)) {
        comm <- drop_row_number_column(comm)
        for (j in seq_along(comm)) {
            column <- comm[[j]]
            if (!is.numeric(column)) {
                hint <- if (j == 1) "; if it holds the site names, read the table with read.csv(file, row.names = 1)"
                        else ""
                nullrich_stop("invalid_data", sprintf("species \"%s\": counts are not numbers (%s)%s", names(comm)[j],
                                                      class(column)[1], hint))
            }
        }
        sites <- row.names(comm)
        comm <- as.matrix(comm)
        # as.matrix() gives a logical matrix for a data frame without rows or
        # columns: it holds no counts, so it is the numeric one of that shape,
        # which the library refuses as a table with no sites or no species.
        if (any(dim(comm) == 0)) storage.mode(comm) <- "double"
        rownames(comm) <- sites
    }
    if (!is.matrix(comm) || !is.numeric(comm))
        nullrich_stop("invalid_argument", "comm must be a numeric matrix or data frame: sites as rows, species as columns")
    storage.mode(comm) <- "double"
    comm
}

# A data frame of sample metadata: the sites are its row names (as
# vegan's environment tables and read.csv(row.names = 1) hold them), or its
# first column when that names sites of the table and the row names do not
# (read.csv without row.names, read_q2metadata). "" for the sites' column
# name when they are row names.
metadata_sites <- function(frame, sites) {
    first <- as.character(frame[[1]])
    if (!all(row.names(frame) %in% sites) && all(first %in% sites)) list(sites = first, column = names(frame)[1])
    else list(sites = row.names(frame), column = "")
}

# With group_column: that column of a data frame of sample metadata, named
# by site. Without it, a data frame of more than two columns is refused
# (unless it has site and group columns): the first column of an
# environment table is not its sites' names.
metadata_labels <- function(groups, group_column, table_sites) {
    shown <- paste0("\"", names(groups), "\"", collapse = ", ")
    if (is.null(group_column)) {
        nullrich_stop("invalid_argument",
                      sprintf(paste("groups has %s%d columns (%s); a data frame of groups has two, a site and its",
                                    "group. To take the groups from one column of a data frame of sample metadata,",
                                    "whose row names (or first column) name the sites, give group_column = \"NAME\""),
                              if (ncol(groups) <= 2) "row names and " else "", ncol(groups), shown))
    }
    if (!group_column %in% names(groups))
        nullrich_stop("invalid_argument", sprintf("groups has no column \"%s\"; its columns are %s", group_column, shown))
    sites <- metadata_sites(groups, table_sites)
    if (identical(sites$column, group_column))
        nullrich_stop("invalid_argument",
                      sprintf("column \"%s\" of groups names the sites; name the column of the groups", group_column))
    nullrich_message("note", sprintf("note: groups from column \"%s\", sites from %s", group_column,
                                     if (nzchar(sites$column)) sprintf("column \"%s\"", sites$column)
                                     else "the row names"))
    stats::setNames(as.character(groups[[group_column]]), sites$sites)
}

column_name_argument <- function(group_column) {
    if (is.null(group_column)) return(NULL)
    if (!is.character(group_column) || length(group_column) != 1 || is.na(group_column) || !nzchar(group_column))
        nullrich_stop("invalid_argument", "group_column must be one column name")
    group_column
}

# A data frame of sample metadata rather than of site and group columns:
# more than two columns, or two beside row names that name the sites (an
# environment table of two variables, whose first column is no site name).
is_metadata_frame <- function(groups) {
    if (all(c("site", "group") %in% names(groups))) return(FALSE)
    if (ncol(groups) > 2) return(TRUE)
    ncol(groups) == 2 && .row_names_info(groups) > 0 && !identical(as.character(groups[[1]]), row.names(groups))
}

# Per-site labels from what the caller gave: a vector in site order, a
# vector named by site, a data frame of site and group columns, or a data
# frame of sample metadata and the group_column to take.
group_labels <- function(groups, sites, group_column = NULL) {
    if (!is.null(group_column) && !is.data.frame(groups))
        nullrich_stop("invalid_argument",
                      "group_column names a column of groups: give groups as a data frame of sample metadata")
    if (is.data.frame(groups) && (!is.null(group_column) || is_metadata_frame(groups)))
        groups <- metadata_labels(groups, group_column, sites)
    if (is.data.frame(groups)) {
        if (ncol(groups) < 2) nullrich_stop("invalid_argument", "groups as a data frame needs a site and a group column")
        site_column <- if ("site" %in% names(groups)) "site" else names(groups)[1]
        group_column <- if ("group" %in% names(groups)) "group" else setdiff(names(groups), site_column)[1]
        groups <- stats::setNames(as.character(groups[[group_column]]), as.character(groups[[site_column]]))
    }
    if (!is.atomic(groups) || !is.null(dim(groups)))
        nullrich_stop("invalid_argument",
                      "groups must be a vector or factor with one entry per site, or a data frame of site and group")
    labels <- stats::setNames(as.character(groups), names(groups))
    if (is.null(names(labels)) || all(names(labels) == "")) {
        if (is_groups_file_name(labels, sites))
            nullrich_stop("invalid_argument",
                          sprintf(paste0("groups is the one text \"%s\", not a label per site: R takes groups as a ",
                                         "vector or factor, or a data frame; read a site,group file with ",
                                         "read.csv(\"%s\"), or a sample metadata table with ",
                                         "read.csv(\"%s\", row.names = 1) and group_column = \"NAME\""),
                                  labels, labels, labels))
        if (length(labels) != length(sites))
            nullrich_stop("invalid_data",
                          sprintf("groups has %d entries, expected %d (one per site)", length(labels), length(sites)))
        return(unname(labels))
    }
    by_name(labels, sites)
}

# One text for a table of more sites that names a file, or looks like a
# file's name: the path of a groups file, which R does not read itself.
is_groups_file_name <- function(labels, sites) {
    length(labels) == 1 && length(sites) != 1 && !is.na(labels) &&
        (file.exists(labels) || grepl("\\.(csv|tsv|txt)$", labels, ignore.case = TRUE))
}

# A site with an empty name gets no label here: the library refuses the name.
by_name <- function(labels, sites) {
    repeated <- unique(names(labels)[duplicated(names(labels))])
    if (length(repeated) > 0)
        nullrich_stop("invalid_data", sprintf("groups name site \"%s\" more than once", repeated[1]))
    unknown <- setdiff(names(labels), sites)
    if (length(unknown) > 0)
        nullrich_stop("invalid_data",
                      sprintf("groups name %d site(s) not in the table, e.g. \"%s\"", length(unknown), unknown[1]))
    unlisted <- setdiff(sites[sites != ""], names(labels))
    if (length(unlisted) > 0)
        nullrich_stop("invalid_data", sprintf("groups leave out %d site(s) of the table, e.g. \"%s\"; give them NA for no group",
                                              length(unlisted), unlisted[1]))
    unname(labels[match(sites, names(labels))])
}

# Names as R shows a table that has none: "1".."n", as a data frame's rows.
names_or_numbers <- function(names, n) {
    if (is.null(names)) as.character(seq_len(n)) else as.character(names)
}

# The community as a sites x species matrix and the groups as given, from
# any accepted form.
community_and_groups <- function(comm, groups, taxa_are_rows) {
    if (!is.logical(taxa_are_rows) || length(taxa_are_rows) != 1 || is.na(taxa_are_rows))
        nullrich_stop("invalid_argument", "taxa_are_rows must be TRUE or FALSE")
    if (is_phyloseq(comm)) return(phyloseq_community(comm, groups))
    comm <- community_matrix(comm)
    if (taxa_are_rows) comm <- t(comm)
    list(comm = comm, groups = groups)
}

# A BIOM file (1.0 JSON or 2.1 HDF5) named by a path: the library reads it
# sparse, samples as the sites; its notes (skipped metadata) become messages.
is_biom_path <- function(comm) is.character(comm) && length(comm) == 1 && !is.na(comm)

prepare_biom_run <- function(path, groups, group_column = NULL) {
    path <- path.expand(path)
    run <- if (is.null(groups) && !is.null(group_column)) {
        # The groups from the file's own sample metadata.
        .nr_prepare_biom_metadata(path, group_column)
    } else {
        labels <- if (is.null(groups)) character() else group_labels(groups, .nr_biom_samples(path), group_column)
        .nr_prepare_biom(path, labels)
    }
    for (note in attr(run, "notes")) nullrich_message("note", "note: ", note)
    attr(run, "notes") <- NULL
    run
}

prepare_run <- function(comm, groups, taxa_are_rows = FALSE, group_column = NULL) {
    group_column <- column_name_argument(group_column)
    if (is_biom_path(comm)) {
        if (!identical(taxa_are_rows, FALSE))
            nullrich_stop("invalid_argument",
                          "taxa_are_rows is for matrices and data frames; a BIOM file's samples are always the sites")
        return(prepare_biom_run(comm, groups, group_column))
    }
    # A phyloseq object's sample variable, as groups = "NAME" names it.
    if (is_phyloseq(comm) && is.null(groups) && !is.null(group_column)) {
        groups <- group_column
        group_column <- NULL
    }
    if (is.null(groups) && !is.null(group_column))
        nullrich_stop("invalid_argument",
                      paste("group_column names a column of groups (a data frame of sample metadata) or a BIOM",
                            "file's sample metadata: give groups too"))
    input <- community_and_groups(comm, groups, taxa_are_rows)
    comm <- input$comm
    sites <- names_or_numbers(rownames(comm), nrow(comm))
    labels <- if (is.null(input$groups)) character() else group_labels(input$groups, sites, group_column)
    run <- .nr_prepare(comm, sites, names_or_numbers(colnames(comm), ncol(comm)), labels)
    attr(run, "n_sites") <- nrow(comm)
    # The rule is the library's, shared with nullrich-batch and Python.
    doubt <- .nr_turned_table_warning(run, if (taxa_are_rows) "leave out taxa_are_rows = TRUE"
                                           else "give taxa_are_rows = TRUE, or t(comm)")
    if (nzchar(doubt)) nullrich_warning("turned_table", doubt)
    run
}
