// The lane kernels of AVX2 on x86-64, chosen only where the processor reports it.
#include "lanes/target_includes.hpp"

#if defined(__x86_64__)
namespace quillmatch_core::detail::avx2_lanes {

typedef std::uint16_t V16 __attribute__((vector_size(32)));
typedef std::uint32_t V32 __attribute__((vector_size(32)));
typedef std::uint64_t V64 __attribute__((vector_size(32)));
#define QUILLMATCH_LANE_TARGET __attribute__((target("avx2")))
#include "lanes/target_kernels.inc"
#include "lanes/target_query_kernels.inc"
#undef QUILLMATCH_LANE_TARGET

}  // namespace quillmatch_core::detail::avx2_lanes
#endif
