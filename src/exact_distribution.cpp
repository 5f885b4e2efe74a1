#include "exact_distribution.h"
