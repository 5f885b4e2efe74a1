#include "community_table.h"
