library(testthat)
library(nullrich)

test_check("nullrich")
