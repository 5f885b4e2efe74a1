\name{richness_exact}
\alias{richness_exact}
\title{Exact null distribution of richness}
\description{
The exact distribution of species richness in every site and group under
random placement of the table's individuals.
}
\usage{
richness_exact(comm, groups = NULL, taxa_are_rows = FALSE)
}
\arguments{
  \item{comm, groups, taxa_are_rows}{as in \code{\link{richness_test}}.}
}
\value{
A data frame in long form, one row for every richness that a column can hold
(sites, then groups), however small its probability: \code{column},
\code{richness}, \code{probability}, \code{p_at_most} (\eqn{P(R \le r)}) and
\code{p_at_least} (\eqn{P(R \ge r)}), each tail summed from its own end so that
small tails keep their accuracy, then \code{log10_probability},
\code{log10_p_at_most} and \code{log10_p_at_least}. A probability below the
range of a double is given as the smallest positive double, and its log10 says
how small it is. The columns are those of \code{nullrich-batch}'s distribution
file.
}
\examples{
data(meadow)
exact <- richness_exact(meadow, meadow_groups)
subset(exact, column == "wet")
}
