# Six meadow plots, eight plant species: individuals counted per plot.
meadow <- data.frame(
    Achillea = c(12, 3, 0, 1, 6, 2),
    Briza = c(4, 0, 0, 2, 5, 1),
    Carex = c(30, 2, 45, 3, 1, 8),
    Dactylis = c(0, 1, 0, 0, 2, 0),
    Festuca = c(9, 14, 2, 11, 7, 10),
    Galium = c(1, 0, 0, 0, 0, 1),
    Holcus = c(0, 6, 1, 4, 0, 3),
    Knautia = c(2, 1, 0, 0, 3, 0),
    row.names = c("m1", "m2", "m3", "m4", "m5", "m6")
)
# Soil moisture of each plot, in the order of the rows of meadow.
meadow_groups <- factor(c("wet", "dry", "wet", "dry", "wet", "dry"), levels = c("dry", "wet"))
