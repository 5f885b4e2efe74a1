// The reader of whole numbers; public (nullrich/numbers.h), since the
// programs check their numeric options by the readers' rule.
#pragma once

#include "nullrich/numbers.h"
