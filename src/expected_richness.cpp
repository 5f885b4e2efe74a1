#include "expected_richness.h"
