// The exact null distribution of richness in a column.
#pragma once
