// The SVG figure: observed richness against its null.
#pragma once
