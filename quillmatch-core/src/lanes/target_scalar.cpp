// The lane kernels of every processor: one candidate at a time in a 64-bit word.
#include "lanes/target_includes.hpp"

namespace quillmatch_core::detail::scalar_lanes {

using V16 = std::uint64_t;
using V32 = std::uint64_t;
using V64 = std::uint64_t;
#define QUILLMATCH_LANE_TARGET
#include "lanes/target_kernels.inc"
#include "lanes/target_query_kernels.inc"
#undef QUILLMATCH_LANE_TARGET

}  // namespace quillmatch_core::detail::scalar_lanes
