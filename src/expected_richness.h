// The closed-form mean and SD of richness under random placement.
#pragma once
