// The lane kernels of SSE2, which every x86-64 processor has: no target attribute is needed.
#include "lanes/target_includes.hpp"

#if defined(__x86_64__)
namespace quillmatch_core::detail::sse2_lanes {

typedef std::uint16_t V16 __attribute__((vector_size(16)));
typedef std::uint32_t V32 __attribute__((vector_size(16)));
typedef std::uint64_t V64 __attribute__((vector_size(16)));
#define QUILLMATCH_LANE_TARGET
#include "lanes/target_kernels.inc"
#include "lanes/target_query_kernels.inc"
#undef QUILLMATCH_LANE_TARGET

}  // namespace quillmatch_core::detail::sse2_lanes
#endif
