#include "distance/pairwise_target.hpp"

#include "lanes/lanes.hpp"

namespace quillmatch_core::detail {

bool pairwise_avx2_chosen() noexcept {
#if QUILLMATCH_PAIRWISE_AVX2
    // Run before the library's other constructors may have readied the processor's features.
    __builtin_cpu_init();
    return active_lane_variant() == LaneVariant::avx2 && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

}  // namespace quillmatch_core::detail
