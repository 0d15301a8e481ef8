/*
 * Picks the table of query kernels for a lane variant, without checking that the processor can run
 * it.
 */
#include "lanes/query_lanes.hpp"

namespace quillmatch_core::detail {

QueryLaneKernels query_lane_kernels(LaneVariant variant) noexcept {
    switch (variant) {
#if defined(__x86_64__)
        case LaneVariant::sse2:
            return sse2_lanes::query_kernels();
        case LaneVariant::avx2:
            return avx2_lanes::query_kernels();
#endif
#if defined(__arm__)
        case LaneVariant::neon:
            return neon_lanes::query_kernels();
#endif
        // Any value without a case above gets the 64-bit word kernels, which need no SIMD.
        default:
            return scalar_lanes::query_kernels();
    }
}

}  // namespace quillmatch_core::detail
