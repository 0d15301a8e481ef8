// The choice of the lane kernels' target: detected once, or forced by QUILLMATCH_SIMD.
#include "lanes/lanes.hpp"

#include <cstdlib>

#if defined(__arm__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace quillmatch_core::detail {
namespace {

// ---- choosing a variant ----------------------------------------------------------------------

constexpr LaneVariant all_variants[] = {LaneVariant::scalar, LaneVariant::sse2, LaneVariant::avx2, LaneVariant::neon};

LaneVariant detected_variant() noexcept {
#if defined(__x86_64__)
    __builtin_cpu_init();
    // Every x86-64 processor has SSE2, so only AVX2 needs a check.
    return __builtin_cpu_supports("avx2") ? LaneVariant::avx2 : LaneVariant::sse2;
#elif defined(__arm__) && defined(__linux__)
#if defined(HWCAP_ARM_NEON)
    constexpr unsigned long neon_capability = HWCAP_ARM_NEON;
#else
    // Used when the included headers do not define the macro, so that the test below still
    // compiles.
    constexpr unsigned long neon_capability = 1UL << 12;
#endif
    return (getauxval(AT_HWCAP) & neon_capability) != 0 ? LaneVariant::neon : LaneVariant::scalar;
#else
    return LaneVariant::scalar;
#endif
}

// The forced variant when QUILLMATCH_SIMD names one this processor has, else the detected one.
LaneVariant chosen_variant() noexcept {
    const char* const forced = std::getenv("QUILLMATCH_SIMD");
    if (forced != nullptr) {
        for (const LaneVariant variant : all_variants) {
            // The comparison is of whole contents and case-sensitive: "AVX2" or an empty value
            // matches no name and falls through to detection, as does "neon" on x86-64, which is
            // known but unavailable there.
            if (lane_variant_name(variant) == forced && lane_variant_available(variant)) return variant;
        }
    }
    return detected_variant();
}

}  // namespace

// Narrowing keeps the low bits, so a narrower table is complete only for a pattern that fits its
// width: a mask of 1 << 20 survives in masks32 but becomes 0 in masks16.
void finish_lane_tables(LaneTables& tables) noexcept {
    for (std::size_t byte = 0; byte < 256; ++byte) {
        tables.masks32[byte] = static_cast<std::uint32_t>(tables.masks64[byte]);
        tables.masks16[byte] = static_cast<std::uint16_t>(tables.masks64[byte]);
    }
}

bool lane_variant_available(LaneVariant variant) noexcept {
    switch (variant) {
        case LaneVariant::scalar:
            return true;
        // Answered by target rather than by detection, which gives avx2 on a processor that has
        // both.
        case LaneVariant::sse2:
#if defined(__x86_64__)
            return true;
#else
            return false;
#endif
        case LaneVariant::avx2:
        case LaneVariant::neon:
            return detected_variant() == variant;
    }
    return false;
}

// Variants not built for this target get the scalar kernels, but the processor is not checked
// here: on x86-64, avx2 returns the AVX2 kernels regardless, so ask lane_variant_available first.
LaneKernels lane_kernels(LaneVariant variant) noexcept {
    switch (variant) {
#if defined(__x86_64__)
        case LaneVariant::sse2:
            return sse2_lanes::kernels();
        case LaneVariant::avx2:
            return avx2_lanes::kernels();
#endif
#if defined(__arm__)
        case LaneVariant::neon:
            return neon_lanes::kernels();
#endif
        default:
            return scalar_lanes::kernels();
    }
}

LaneVariant active_lane_variant() noexcept {
    // Initialised once, even with concurrent first calls; later changes to QUILLMATCH_SIMD have no
    // effect.
    static const LaneVariant variant = chosen_variant();
    return variant;
}

// These names are also the values QUILLMATCH_SIMD is matched against, so renaming one changes what
// the variable accepts.
std::string_view lane_variant_name(LaneVariant variant) noexcept {
    switch (variant) {
        case LaneVariant::scalar:
            return "scalar";
        case LaneVariant::sse2:
            return "sse2";
        case LaneVariant::avx2:
            return "avx2";
        case LaneVariant::neon:
            return "neon";
    }
    return "scalar";
}

}  // namespace quillmatch_core::detail
