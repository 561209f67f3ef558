#pragma once
// Vector conversions of sound samples. Plain loops over contiguous arrays that the compiler
// vectorises; with stride 1 they are as fast as hand-written SIMD for these sizes.
// Strides are in elements, as the callers' buffer layouts give them. Any thread; no
// allocation, safe on the audio render thread.

#include <cstddef>
#include <cstdint>

namespace platform {

// C[i * cs] = A[i * as] * B[0]
inline void vDSP_vsmul(const float* a, ptrdiff_t as, const float* b, float* c, ptrdiff_t cs,
                       size_t n) {
    const float scalar = *b;
    if (as == 1 && cs == 1) {
        for (size_t i = 0; i < n; ++i) c[i] = a[i] * scalar;
        return;
    }
    for (size_t i = 0; i < n; ++i) c[i * cs] = a[i * as] * scalar;
}

// C[i * cs] = A[i * as] + B[0]
inline void vDSP_vsadd(const float* a, ptrdiff_t as, const float* b, float* c, ptrdiff_t cs,
                       size_t n) {
    const float scalar = *b;
    if (as == 1 && cs == 1) {
        for (size_t i = 0; i < n; ++i) c[i] = a[i] + scalar;
        return;
    }
    for (size_t i = 0; i < n; ++i) c[i * cs] = a[i * as] + scalar;
}

// C[i * cs] = A[i * as] limited to [*lo, *hi]. A value that is not a number becomes 0, so that
// a following integer conversion stays defined.
inline void vDSP_vclip(const float* a, ptrdiff_t as, const float* lo, const float* hi, float* c, ptrdiff_t cs,
                       size_t n) {
    const float low = *lo;
    const float high = *hi;
    const auto clip = [low, high](float v) { return v >= low ? (v <= high ? v : high) : (v < low ? low : 0.0f); };
    if (as == 1 && cs == 1) {
        for (size_t i = 0; i < n; ++i) c[i] = clip(a[i]);
        return;
    }
    for (size_t i = 0; i < n; ++i) c[i * cs] = clip(a[i * as]);
}

// C[i * cs] = (float)A[i * as]
inline void vDSP_vflt16(const int16_t* a, ptrdiff_t as, float* c, ptrdiff_t cs, size_t n) {
    if (as == 1 && cs == 1) {
        for (size_t i = 0; i < n; ++i) c[i] = static_cast<float>(a[i]);
        return;
    }
    for (size_t i = 0; i < n; ++i) c[i * cs] = static_cast<float>(a[i * as]);
}

// C[i * cs] = (int16_t)A[i * as], rounding toward zero. Values must lie within the 16-bit
// range; callers clamp first.
inline void vDSP_vfix16(const float* a, ptrdiff_t as, int16_t* c, ptrdiff_t cs, size_t n) {
    if (as == 1 && cs == 1) {
        for (size_t i = 0; i < n; ++i) c[i] = static_cast<int16_t>(a[i]);
        return;
    }
    for (size_t i = 0; i < n; ++i) c[i * cs] = static_cast<int16_t>(a[i * as]);
}

}  // namespace platform
