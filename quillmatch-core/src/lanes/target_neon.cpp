// The lane kernels of NEON on 32-bit ARM. Debian's armhf baseline has no NEON: these kernels
// carry their own target and run only where the kernel reports NEON among the hardware
// capabilities.
#include "lanes/target_includes.hpp"

#if defined(__arm__)
namespace quillmatch_core::detail::neon_lanes {

typedef std::uint16_t V16 __attribute__((vector_size(16)));
typedef std::uint32_t V32 __attribute__((vector_size(16)));
typedef std::uint64_t V64 __attribute__((vector_size(16)));
#define QUILLMATCH_LANE_TARGET __attribute__((target("fpu=neon")))
#include "lanes/target_kernels.inc"
#include "lanes/target_query_kernels.inc"
#undef QUILLMATCH_LANE_TARGET

}  // namespace quillmatch_core::detail::neon_lanes
#endif
