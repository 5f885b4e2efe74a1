\name{meadow}
\alias{meadow}
\alias{meadow_groups}
\docType{data}
\title{A small meadow survey}
\description{
Individuals of eight plant species counted in six meadow plots
(\code{meadow}, plots as rows), and the soil moisture of each plot
(\code{meadow_groups}, a factor: \code{"wet"} or \code{"dry"}). Made up for the
examples.
}
\usage{data(meadow)}
\format{
\code{meadow}: a data frame with 6 rows (plots \code{m1} to \code{m6}) and 8
columns (species), holding counts. \code{meadow_groups}: a factor of length 6.
}
\examples{
data(meadow)
rowSums(meadow)
table(meadow_groups)
}
