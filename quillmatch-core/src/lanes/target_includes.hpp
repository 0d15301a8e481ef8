// What every lanes/target_*.cpp includes before lanes/target_kernels.inc: the generic kernels
// and the measures' steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "damerau/step.hpp"
#include "jaro_winkler/lanes.hpp"
#include "lanes/kernels.hpp"
#include "lanes/lanes.hpp"
#include "lanes/query_lanes.hpp"
#include "levenshtein/step.hpp"
