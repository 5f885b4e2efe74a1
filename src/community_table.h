// The reader of sites x species community tables and of site groups files.
#pragma once
