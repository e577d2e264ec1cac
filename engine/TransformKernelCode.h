// The code of the transform's kernels, included by TransformKernels.cpp and
// TransformKernelsAvx2.cpp inside an unnamed namespace, so that each
// includes its own copy, compiled for its instruction set. Everything here
// has internal linkage for that reason: the two copies must never be merged.
// The including file has included EngineTables.h, FixedTransform.h,
// IntegerLog.h and TransformKernels.h (and, for AVX2, immintrin.h) before
// opening the namespace.
#pragma once

// The transform is written so that the compiler can run it on vector lanes
// (SSE2 on x86-64, NEON on AArch64) without changing a single bit of its
// results:
//
// - Every pass is a plain loop over lanes whose values lie side by side in
//   memory. The passes are arranged as a self-sorting (Stockham) transform:
//   each reads one array and writes another, in an order that keeps both
//   contiguous, instead of working in place on digit-reversed data. The
//   butterflies and their arithmetic are those of the in-place radix-8 then
//   radix-4 decimation in time; only where values are kept differs.
// - The baseline x86-64 vector unit multiplies only unsigned 32-bit lanes into
//   64 bits. A signed value a times a factor w in [0, 2^31) is therefore the
//   unsigned product of a's bits with w, less 2^32 w when a is negative (see
//   Product). Twiddles are reduced to the first quadrant, where cosine and
//   sine are both non-negative, and the quarter turns taken off become exact
//   sign changes and swaps in the sums.
// - Products keep the full 64-bit sum of a rotation before the one shift, as
//   a scalar implementation would; the results are bit-identical to it.
//
// The AVX2 copy does not leave the vectors to the compiler: its window, all
// four passes, split and logarithm are written with AVX2 intrinsics
// (under __AVX2__ below), because the compiler's own vector code for them
// took about twice the instructions. AVX2 multiplies signed lanes (vpmuldq),
// so that copy needs neither the borrow nor the quadrant cases: it reads the
// twiddles of the whole angle, signed, and makes the same 64-bit sums. Every
// build is tested to the bit against the in-place arrangement and against
// each other.

constexpr int kComplexSize = FixedTransform::kFrameSize / 2;
constexpr int32_t kHalfSqrt2Q30 = 759250125; // cos(pi / 4) in Q30

// The twiddle table's entries, read here rather than through the inline
// accessors of EngineTables.h, which have external linkage.
inline int32_t cosine(int i) {
    return kTwiddles[1 + 2 * i];
}
inline int32_t sine(int i) {
    return kTwiddles[2 + 2 * i];
}

// a w for signed a and 0 <= w < 2^31, kept as the unsigned product of a's
// bits with w and a borrow: a w = raw - 2^32 borrow (modulo 2^64), where
// borrow is w when a is negative and 0 otherwise. Sums of products carry
// their borrows along in 32 bits; since the borrow only touches the upper
// word, it is taken off after the shift.
struct Product {
    uint64_t raw;
    uint32_t borrow;
};

inline Product product(int32_t a, uint32_t w) {
#if defined(__AVX2__)
    // AVX2 multiplies signed lanes (vpmuldq): the exact product needs no
    // borrow, and the compiler drops the borrow's arithmetic altogether.
    return {static_cast<uint64_t>(int64_t{a} * static_cast<int32_t>(w)), 0};
#else
    return {static_cast<uint64_t>(static_cast<uint32_t>(a)) * w,
            w & static_cast<uint32_t>(a >> 31)};
#endif
}
inline Product operator+(Product x, Product y) {
    return {x.raw + y.raw, x.borrow + y.borrow};
}
inline Product operator-(Product x, Product y) {
    return {x.raw - y.raw, x.borrow - y.borrow};
}
inline Product operator-(Product x) {
    return {0 - x.raw, 0 - x.borrow};
}

// The value shifted down by 30, as int32: bits 30 .. 61.
inline int32_t q30(Product p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p.raw >> 30) - (p.borrow << 2));
}

// The upper word: bits 32 .. 63.
inline int32_t upper(Product p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p.raw >> 32) - p.borrow);
}

// (re + i im) times the twiddle of angle q quarter turns plus the angle whose
// cosine and sine are c, s >= 0 (both Q30), i.e. by cos - i sin of the whole
// angle: the real part re cos + im sin and the imaginary part im cos - re sin,
// each summed in 64 bits and shifted down by 30. A quarter turn maps (cos, sin)
// to (-sin, cos), so only the signs and the pairing of the four products
// change with q.
template <int Q> inline void rotate(int32_t& re, int32_t& im, uint32_t c, uint32_t s) {
    const Product rc = product(re, c), rs = product(re, s);
    const Product ic = product(im, c), is = product(im, s);
    Product r, m;
    if constexpr (Q == 0) {
        r = rc + is;
        m = ic - rs;
    } else if constexpr (Q == 1) {
        r = ic - rs;
        m = -is - rc;
    } else {
        static_assert(Q == 2);
        r = -rc - is;
        m = rs - ic;
    }
    re = q30(r);
    im = q30(m);
}

#if !defined(__AVX2__)
// First pass: the eight-point transforms of the inputs b + 64 m, m = 0 .. 7,
// for b = 0 .. 63, where input n is y[2 n] + i y[2 n + 1]. Bin r of transform
// b goes to out[64 r + b].
[[gnu::noinline]] void radix8Pass(const int32_t* __restrict y, int32_t* __restrict outRe,
                                  int32_t* __restrict outIm) {
    for (int b = 0; b < 64; ++b) {
        int32_t xr[8], xi[8];
        for (int m = 0; m < 8; ++m) {
            xr[m] = y[2 * (b + 64 * m)];
            xi[m] = y[2 * (b + 64 * m) + 1];
        }
        const int32_t a0r = xr[0] + xr[4], a0i = xi[0] + xi[4];
        const int32_t a1r = xr[0] - xr[4], a1i = xi[0] - xi[4];
        const int32_t a2r = xr[2] + xr[6], a2i = xi[2] + xi[6];
        const int32_t a3r = xr[2] - xr[6], a3i = xi[2] - xi[6];
        const int32_t a4r = xr[1] + xr[5], a4i = xi[1] + xi[5];
        const int32_t a5r = xr[1] - xr[5], a5i = xi[1] - xi[5];
        const int32_t a6r = xr[3] + xr[7], a6i = xi[3] + xi[7];
        const int32_t a7r = xr[3] - xr[7], a7i = xi[3] - xi[7];
        // Even and odd halves; e1 = a1 - i a3, e3 = a1 + i a3 (likewise o).
        const int32_t e0r = a0r + a2r, e0i = a0i + a2i;
        const int32_t e2r = a0r - a2r, e2i = a0i - a2i;
        const int32_t e1r = a1r + a3i, e1i = a1i - a3r;
        const int32_t e3r = a1r - a3i, e3i = a1i + a3r;
        const int32_t o0r = a4r + a6r, o0i = a4i + a6i;
        const int32_t o2r = a4r - a6r, o2i = a4i - a6i;
        const int32_t o1r = a5r + a7i, o1i = a5i - a7r;
        const int32_t o3r = a5r - a7i, o3i = a5i + a7r;
        // o1 (1 - i) / sqrt 2 and o3 (-1 - i) / sqrt 2
        const int32_t w1r = q30(product(o1r + o1i, kHalfSqrt2Q30));
        const int32_t w1i = q30(product(o1i - o1r, kHalfSqrt2Q30));
        const int32_t w3r = q30(product(o3i - o3r, kHalfSqrt2Q30));
        const int32_t w3i = q30(product(-(o3r + o3i), kHalfSqrt2Q30));
        int32_t* rr = outRe + b;
        int32_t* ri = outIm + b;
        rr[0] = e0r + o0r, ri[0] = e0i + o0i;
        rr[256] = e0r - o0r, ri[256] = e0i - o0i;
        rr[64] = e1r + w1r, ri[64] = e1i + w1i;
        rr[320] = e1r - w1r, ri[320] = e1i - w1i;
        rr[128] = e2r + o2i, ri[128] = e2i - o2r;
        rr[384] = e2r - o2i, ri[384] = e2i + o2r;
        rr[192] = e3r + w3r, ri[192] = e3i + w3i;
        rr[448] = e3r - w3r, ri[448] = e3i - w3i;
    }
}
#endif

// The twiddles of one radix-4 butterfly group, each reduced to the first
// quadrant: j = 1 never leaves it, j = 2 leaves it by Q2 and j = 3 by Q3
// quarter turns.
struct Twiddles {
    uint32_t c1, s1, c2, s2, c3, s3;
};

// One radix-4 butterfly on four values (the last three not yet rotated);
// results go to out[0], out[stride], out[2 stride], out[3 stride].
template <int Q2, int Q3>
inline void butterfly(int32_t a0r, int32_t a0i, int32_t a1r, int32_t a1i, int32_t a2r, int32_t a2i,
                      int32_t a3r, int32_t a3i, const Twiddles& w, int32_t* __restrict outRe,
                      int32_t* __restrict outIm, int stride) {
    rotate<0>(a1r, a1i, w.c1, w.s1);
    rotate<Q2>(a2r, a2i, w.c2, w.s2);
    rotate<Q3>(a3r, a3i, w.c3, w.s3);
    const int32_t t0r = a0r + a2r, t0i = a0i + a2i;
    const int32_t t1r = a0r - a2r, t1i = a0i - a2i;
    const int32_t t2r = a1r + a3r, t2i = a1i + a3i;
    const int32_t t3r = a1r - a3r, t3i = a1i - a3i;
    outRe[0] = t0r + t2r, outIm[0] = t0i + t2i;
    outRe[2 * stride] = t0r - t2r, outIm[2 * stride] = t0i - t2i;
    outRe[stride] = t1r + t3i, outIm[stride] = t1i - t3r;         // t1 - i t3
    outRe[3 * stride] = t1r - t3i, outIm[3 * stride] = t1i + t3r; // t1 + i t3
}

// Butterflies that share their twiddles: one per lane b = 0 .. Lanes - 1,
// inputs in[b + j Lanes], outputs out[b + 128 q]. Compile-time strides let the
// compiler see that the lanes never overlap. (The passes are kept out of line
// so that their restrict-qualified arrays stay visible as such.)
template <int Q2, int Q3, int Lanes>
void sharedTwiddleLanes(const int32_t* __restrict inRe, const int32_t* __restrict inIm,
                        int32_t* __restrict outRe, int32_t* __restrict outIm, Twiddles w) {
    for (int b = 0; b < Lanes; ++b)
        butterfly<Q2, Q3>(inRe[b], inIm[b], inRe[b + Lanes], inIm[b + Lanes], inRe[b + 2 * Lanes],
                          inIm[b + 2 * Lanes], inRe[b + 3 * Lanes], inIm[b + 3 * Lanes], w,
                          outRe + b, outIm + b, kComplexSize / 4);
}

#if defined(__AVX2__)
// On AVX2 the shared passes are written out on 256-bit lanes. The twiddles
// are the table's entries of the whole angle, signed, so that one formula
// serves every quadrant: the sums are those rotate<Q> makes of the reduced
// angle (the table's quarter-turn symmetry is exact), and vpmuldq multiplies
// signed lanes.

// Bits 30 .. 61 of the 64-bit sums of the even lanes and of the odd lanes.
inline __m256i q30Lanes(__m256i even, __m256i odd) {
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 30), _mm256_slli_epi64(odd, 2), 0xAA);
}

// (re + i im) (C - i S) lane by lane for the signed twiddle parts C, S (Q30):
// re C + im S and im C - re S, each summed in 64 bits and shifted down by 30.
inline void rotateLanes(__m256i& re, __m256i& im, __m256i c, __m256i s) {
    const __m256i reOdd = _mm256_srli_epi64(re, 32), imOdd = _mm256_srli_epi64(im, 32);
    const __m256i cOdd = _mm256_srli_epi64(c, 32), sOdd = _mm256_srli_epi64(s, 32);
    const __m256i rEven = _mm256_add_epi64(_mm256_mul_epi32(re, c), _mm256_mul_epi32(im, s));
    const __m256i mEven = _mm256_sub_epi64(_mm256_mul_epi32(im, c), _mm256_mul_epi32(re, s));
    const __m256i rOdd =
        _mm256_add_epi64(_mm256_mul_epi32(reOdd, cOdd), _mm256_mul_epi32(imOdd, sOdd));
    const __m256i mOdd =
        _mm256_sub_epi64(_mm256_mul_epi32(imOdd, cOdd), _mm256_mul_epi32(reOdd, sOdd));
    re = q30Lanes(rEven, rOdd);
    im = q30Lanes(mEven, mOdd);
}

inline __m256i loadLanes(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void storeLanes(int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The twiddle parts of j = 1, 2, 3 for eight lanes: cosine and sine of each.
struct TwiddleLanes {
    __m256i c1, s1, c2, s2, c3, s3;
};

// butterfly() on eight lanes: re[j], im[j] hold a_j; results to out + q stride.
inline void butterflyLanes(__m256i re[4], __m256i im[4], const TwiddleLanes& w, int32_t* outRe,
                           int32_t* outIm, int stride) {
    rotateLanes(re[1], im[1], w.c1, w.s1);
    rotateLanes(re[2], im[2], w.c2, w.s2);
    rotateLanes(re[3], im[3], w.c3, w.s3);
    const __m256i t0r = _mm256_add_epi32(re[0], re[2]), t0i = _mm256_add_epi32(im[0], im[2]);
    const __m256i t1r = _mm256_sub_epi32(re[0], re[2]), t1i = _mm256_sub_epi32(im[0], im[2]);
    const __m256i t2r = _mm256_add_epi32(re[1], re[3]), t2i = _mm256_add_epi32(im[1], im[3]);
    const __m256i t3r = _mm256_sub_epi32(re[1], re[3]), t3i = _mm256_sub_epi32(im[1], im[3]);
    storeLanes(outRe, _mm256_add_epi32(t0r, t2r));
    storeLanes(outIm, _mm256_add_epi32(t0i, t2i));
    storeLanes(outRe + 2 * stride, _mm256_sub_epi32(t0r, t2r));
    storeLanes(outIm + 2 * stride, _mm256_sub_epi32(t0i, t2i));
    storeLanes(outRe + stride, _mm256_add_epi32(t1r, t3i)); // t1 - i t3
    storeLanes(outIm + stride, _mm256_sub_epi32(t1i, t3r));
    storeLanes(outRe + 3 * stride, _mm256_sub_epi32(t1r, t3i)); // t1 + i t3
    storeLanes(outIm + 3 * stride, _mm256_add_epi32(t1i, t3r));
}

// The first pass (the plain loop above) eight transforms b at a time; the
// inputs' real and imaginary parts, interleaved in y, part by two permutes.
[[gnu::noinline]] void radix8Pass(const int32_t* __restrict y, int32_t* __restrict outRe,
                                  int32_t* __restrict outIm) {
    const __m256i parts = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i halfSqrt2 = _mm256_set1_epi32(kHalfSqrt2Q30);
    // q30(product(x, kHalfSqrt2Q30)) on eight lanes.
    auto scaled = [&](__m256i x) {
        return q30Lanes(_mm256_mul_epi32(x, halfSqrt2),
                        _mm256_mul_epi32(_mm256_srli_epi64(x, 32), halfSqrt2));
    };
    auto add = [](__m256i a, __m256i b) { return _mm256_add_epi32(a, b); };
    auto sub = [](__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); };
    for (int b = 0; b < 64; b += 8) {
        __m256i xr[8], xi[8];
        for (int m = 0; m < 8; ++m) {
            const int32_t* p = y + 2 * (b + 64 * m);
            const __m256i first = _mm256_permutevar8x32_epi32(loadLanes(p), parts);
            const __m256i second = _mm256_permutevar8x32_epi32(loadLanes(p + 8), parts);
            xr[m] = _mm256_permute2x128_si256(first, second, 0x20);
            xi[m] = _mm256_permute2x128_si256(first, second, 0x31);
        }
        const __m256i a0r = add(xr[0], xr[4]), a0i = add(xi[0], xi[4]);
        const __m256i a1r = sub(xr[0], xr[4]), a1i = sub(xi[0], xi[4]);
        const __m256i a2r = add(xr[2], xr[6]), a2i = add(xi[2], xi[6]);
        const __m256i a3r = sub(xr[2], xr[6]), a3i = sub(xi[2], xi[6]);
        const __m256i a4r = add(xr[1], xr[5]), a4i = add(xi[1], xi[5]);
        const __m256i a5r = sub(xr[1], xr[5]), a5i = sub(xi[1], xi[5]);
        const __m256i a6r = add(xr[3], xr[7]), a6i = add(xi[3], xi[7]);
        const __m256i a7r = sub(xr[3], xr[7]), a7i = sub(xi[3], xi[7]);
        const __m256i e0r = add(a0r, a2r), e0i = add(a0i, a2i);
        const __m256i e2r = sub(a0r, a2r), e2i = sub(a0i, a2i);
        const __m256i e1r = add(a1r, a3i), e1i = sub(a1i, a3r);
        const __m256i e3r = sub(a1r, a3i), e3i = add(a1i, a3r);
        const __m256i o0r = add(a4r, a6r), o0i = add(a4i, a6i);
        const __m256i o2r = sub(a4r, a6r), o2i = sub(a4i, a6i);
        const __m256i o1r = add(a5r, a7i), o1i = sub(a5i, a7r);
        const __m256i o3r = sub(a5r, a7i), o3i = add(a5i, a7r);
        const __m256i w1r = scaled(add(o1r, o1i)), w1i = scaled(sub(o1i, o1r));
        const __m256i w3r = scaled(sub(o3i, o3r));
        const __m256i w3i = scaled(sub(_mm256_setzero_si256(), add(o3r, o3i)));
        int32_t* rr = outRe + b;
        int32_t* ri = outIm + b;
        storeLanes(rr, add(e0r, o0r)), storeLanes(ri, add(e0i, o0i));
        storeLanes(rr + 256, sub(e0r, o0r)), storeLanes(ri + 256, sub(e0i, o0i));
        storeLanes(rr + 64, add(e1r, w1r)), storeLanes(ri + 64, add(e1i, w1i));
        storeLanes(rr + 320, sub(e1r, w1r)), storeLanes(ri + 320, sub(e1i, w1i));
        storeLanes(rr + 128, add(e2r, o2i)), storeLanes(ri + 128, sub(e2i, o2r));
        storeLanes(rr + 384, sub(e2r, o2i)), storeLanes(ri + 384, add(e2i, o2r));
        storeLanes(rr + 192, add(e3r, w3r)), storeLanes(ri + 192, add(e3i, w3i));
        storeLanes(rr + 448, sub(e3r, w3r)), storeLanes(ri + 448, sub(e3i, w3i));
    }
}

// The same pass as below (inputs in[4 L k + s], outputs out[L k + s]). With
// sixteen lanes per k, each k takes two vectors; with four, one vector holds
// the lanes of k in its lower half and those of k + 1 in its upper half.
template <int Span>
[[gnu::noinline]] void radix4SharedPass(const int32_t* __restrict inRe,
                                        const int32_t* __restrict inIm, int32_t* __restrict outRe,
                                        int32_t* __restrict outIm) {
    constexpr int kLanes = kComplexSize / (4 * Span);
    constexpr int kStep = (kTwiddleSize / 4) / Span;
    auto twiddle = [](int k, int j, int part) { return kTwiddles[1 + 2 * (j * k * kStep) + part]; };
    if constexpr (kLanes % 8 == 0) {
        for (int k = 0; k < Span; ++k) {
            const TwiddleLanes w = {
                _mm256_set1_epi32(twiddle(k, 1, 0)), _mm256_set1_epi32(twiddle(k, 1, 1)),
                _mm256_set1_epi32(twiddle(k, 2, 0)), _mm256_set1_epi32(twiddle(k, 2, 1)),
                _mm256_set1_epi32(twiddle(k, 3, 0)), _mm256_set1_epi32(twiddle(k, 3, 1))};
            for (int b = 0; b < kLanes; b += 8) {
                const int32_t* xr = inRe + 4 * kLanes * k + b;
                const int32_t* xi = inIm + 4 * kLanes * k + b;
                __m256i re[4], im[4];
                for (int j = 0; j < 4; ++j)
                    re[j] = loadLanes(xr + j * kLanes), im[j] = loadLanes(xi + j * kLanes);
                butterflyLanes(re, im, w, outRe + kLanes * k + b, outIm + kLanes * k + b,
                               kComplexSize / 4);
            }
        }
    } else {
        static_assert(kLanes == 4 && Span % 2 == 0);
        auto pair = [&](int k, int j, int part) {
            return _mm256_set_m128i(_mm_set1_epi32(twiddle(k + 1, j, part)),
                                    _mm_set1_epi32(twiddle(k, j, part)));
        };
        for (int k = 0; k < Span; k += 2) {
            const TwiddleLanes w = {pair(k, 1, 0), pair(k, 1, 1), pair(k, 2, 0),
                                    pair(k, 2, 1), pair(k, 3, 0), pair(k, 3, 1)};
            // The lanes of k + 1 lie 4 L = 16 values after those of k.
            auto load = [](const int32_t* p) {
                const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
                return _mm256_inserti128_si256(_mm256_castsi128_si256(lower), upper, 1);
            };
            __m256i re[4], im[4];
            for (int j = 0; j < 4; ++j)
                re[j] = load(inRe + 16 * k + 4 * j), im[j] = load(inIm + 16 * k + 4 * j);
            butterflyLanes(re, im, w, outRe + 4 * k, outIm + 4 * k, kComplexSize / 4);
        }
    }
}
#else
// Radix-4 pass combining the transforms of length Span of 4 L sequences into
// transforms of length 4 Span of L sequences, L = 128 / Span. Input: bin k of
// sequence s at in[4 L k + s]; output: bin k of sequence s at out[L k + s].
// All butterflies of one k share their twiddles.
template <int Span>
[[gnu::noinline]] void radix4SharedPass(const int32_t* __restrict inRe,
                                        const int32_t* __restrict inIm, int32_t* __restrict outRe,
                                        int32_t* __restrict outIm) {
    constexpr int kLanes = kComplexSize / (4 * Span);
    constexpr int kStep = (kTwiddleSize / 4) / Span; // twiddle index step per k
    for (int k = 0; k < Span; ++k) {
        const int i1 = k * kStep, i2 = 2 * k * kStep, i3 = 3 * k * kStep;
        const Twiddles w = {
            static_cast<uint32_t>(cosine(i1)),       static_cast<uint32_t>(sine(i1)),
            static_cast<uint32_t>(cosine(i2 & 255)), static_cast<uint32_t>(sine(i2 & 255)),
            static_cast<uint32_t>(cosine(i3 & 255)), static_cast<uint32_t>(sine(i3 & 255))};
        const int32_t* xr = inRe + 4 * kLanes * k;
        const int32_t* xi = inIm + 4 * kLanes * k;
        int32_t* yr = outRe + kLanes * k;
        int32_t* yi = outIm + kLanes * k;
        // Index 3 k step stays below 768, so Q3 <= 2, and Q2 <= Q3 <= Q2 + 1.
        switch ((i2 >> 8) * 4 + (i3 >> 8)) {
        case 0:
            sharedTwiddleLanes<0, 0, kLanes>(xr, xi, yr, yi, w);
            break;
        case 1:
            sharedTwiddleLanes<0, 1, kLanes>(xr, xi, yr, yi, w);
            break;
        case 5:
            sharedTwiddleLanes<1, 1, kLanes>(xr, xi, yr, yi, w);
            break;
        default:
            sharedTwiddleLanes<1, 2, kLanes>(xr, xi, yr, yi, w);
            break;
        }
    }
}
#endif

#if defined(__AVX2__)
// The last pass (span 128 over 4 sequences; input bin k of sequence s at
// in[4 k + s], output bin k at out[k]) eight k at a time, with the signed
// rows of the whole angle. The inputs of eight k are 32 values in a row; a
// 4 x 4 transpose in each half gives each sequence's lanes in the order k0,
// k2, k4, k6, k1, k3, k5, k7, which one permute puts back in order.
[[gnu::noinline]] void radix4LastPass(const int32_t* __restrict inRe,
                                      const int32_t* __restrict inIm, int32_t* __restrict outRe,
                                      int32_t* __restrict outIm) {
    constexpr int kSpan = kLastPassSpan;
    const int32_t* cosines = kLastPassSignedTwiddles;
    const int32_t* sines = kLastPassSignedTwiddles + 3 * kSpan;
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    auto sequences = [&](const int32_t* in, __m256i a[4]) {
        const __m256i v0 = loadLanes(in), v1 = loadLanes(in + 8);
        const __m256i v2 = loadLanes(in + 16), v3 = loadLanes(in + 24);
        const __m256i t0 = _mm256_unpacklo_epi32(v0, v1), t1 = _mm256_unpackhi_epi32(v0, v1);
        const __m256i t2 = _mm256_unpacklo_epi32(v2, v3), t3 = _mm256_unpackhi_epi32(v2, v3);
        a[0] = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(t0, t2), order);
        a[1] = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(t0, t2), order);
        a[2] = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(t1, t3), order);
        a[3] = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(t1, t3), order);
    };
    for (int k = 0; k < kSpan; k += 8) {
        const TwiddleLanes w = {loadLanes(cosines + k),
                                loadLanes(sines + k),
                                loadLanes(cosines + kSpan + k),
                                loadLanes(sines + kSpan + k),
                                loadLanes(cosines + 2 * kSpan + k),
                                loadLanes(sines + 2 * kSpan + k)};
        __m256i re[4], im[4];
        sequences(inRe + 4 * k, re);
        sequences(inIm + 4 * k, im);
        butterflyLanes(re, im, w, outRe + k, outIm + k, kSpan);
    }
}
#else
// The last pass: span 128 over 4 sequences, one butterfly per k with its own
// twiddles, run over k. Input: bin k of sequence s at in[4 k + s]; output bin
// k at out[k], in natural order.
template <int Q2, int Q3>
void lastPassLanes(const int32_t* __restrict inRe, const int32_t* __restrict inIm,
                   int32_t* __restrict outRe, int32_t* __restrict outIm, int from, int to) {
    constexpr int kSpan = kLastPassSpan;
    const int32_t* cosines = kLastPassTwiddles;
    const int32_t* sines = kLastPassTwiddles + 3 * kSpan;
    for (int k = from; k < to; ++k) {
        const Twiddles w = {static_cast<uint32_t>(cosines[k]),
                            static_cast<uint32_t>(sines[k]),
                            static_cast<uint32_t>(cosines[kSpan + k]),
                            static_cast<uint32_t>(sines[kSpan + k]),
                            static_cast<uint32_t>(cosines[2 * kSpan + k]),
                            static_cast<uint32_t>(sines[2 * kSpan + k])};
        butterfly<Q2, Q3>(inRe[4 * k], inIm[4 * k], inRe[4 * k + 1], inIm[4 * k + 1],
                          inRe[4 * k + 2], inIm[4 * k + 2], inRe[4 * k + 3], inIm[4 * k + 3], w,
                          outRe + k, outIm + k, kSpan);
    }
}

[[gnu::noinline]] void radix4LastPass(const int32_t* __restrict inRe,
                                      const int32_t* __restrict inIm, int32_t* __restrict outRe,
                                      int32_t* __restrict outIm) {
    // The twiddles of j = 2 (index 4 k) leave the first quadrant at k = 64;
    // those of j = 3 (index 6 k) at k = 43 and again at k = 86.
    lastPassLanes<0, 0>(inRe, inIm, outRe, outIm, 0, 43);
    lastPassLanes<0, 1>(inRe, inIm, outRe, outIm, 43, 64);
    lastPassLanes<1, 1>(inRe, inIm, outRe, outIm, 64, 86);
    lastPassLanes<1, 2>(inRe, inIm, outRe, outIm, 86, kLastPassSpan);
}
#endif

// Z = the 512-point complex transform of y[2 m] + i y[2 m + 1], in natural
// order, into zr and zi; work holds 2 x 1024 values.
void complexTransform(const int32_t* y, int32_t* zr, int32_t* zi, int32_t* work) {
    int32_t* ar = work;
    int32_t* ai = work + kComplexSize;
    int32_t* br = work + 2 * kComplexSize;
    int32_t* bi = work + 3 * kComplexSize;
    radix8Pass(y, ar, ai);
    radix4SharedPass<8>(ar, ai, br, bi);
    radix4SharedPass<32>(br, bi, ar, ai);
    radix4LastPass(ar, ai, zr, zi);
}

// (a + b) / 2 and (a - b) / 2 rounded down, as a 64-bit sum shifted right by
// one would give them, in 32-bit lanes: the halves of both, plus the carry of
// their low bits.
inline int32_t halfSum(int32_t a, int32_t b) {
    return (a >> 1) + (b >> 1) + (a & b & 1);
}
inline int32_t halfDifference(int32_t a, int32_t b) {
    return (a >> 1) - (b >> 1) - (~a & b & 1);
}

// Split into the transform of the real sequence, bins k and 512 - k
// together: they share their even and odd halves, and the twiddle of
// 512 - k is minus the conjugate of that of k. Bin 0 holds the DC term only
// (the Nyquist term is dropped). The results stay in separate arrays over k,
// each read and written in rising order: bin k in low, bin 512 - k in high,
// for k = 0 .. 256 (high[0] and high[256] unused).

#if defined(__AVX2__)
// halfSum and halfDifference on eight lanes.
inline __m256i halfSumLanes(__m256i a, __m256i b) {
    const __m256i carry = _mm256_and_si256(_mm256_and_si256(a, b), _mm256_set1_epi32(1));
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_srai_epi32(a, 1), _mm256_srai_epi32(b, 1)),
                            carry);
}
inline __m256i halfDifferenceLanes(__m256i a, __m256i b) {
    const __m256i borrow = _mm256_and_si256(_mm256_andnot_si256(a, b), _mm256_set1_epi32(1));
    return _mm256_sub_epi32(_mm256_sub_epi32(_mm256_srai_epi32(a, 1), _mm256_srai_epi32(b, 1)),
                            borrow);
}

// The pairs eight k at a time (k = 1 .. 248, then 248 .. 255 once more, the
// same values again); bins 512 - k are read backwards.
[[gnu::noinline]] void splitPairs(const int32_t* __restrict zr, const int32_t* __restrict zi,
                                  int32_t* __restrict lowRe, int32_t* __restrict lowIm,
                                  int32_t* __restrict highRe, int32_t* __restrict highIm) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i deinterleave = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    auto group = [&](int k) {
        const __m256i ar = loadLanes(zr + k), ai = loadLanes(zi + k);
        const __m256i br =
            _mm256_permutevar8x32_epi32(loadLanes(zr + kComplexSize - k - 7), reverse);
        const __m256i bi =
            _mm256_permutevar8x32_epi32(loadLanes(zi + kComplexSize - k - 7), reverse);
        const __m256i er = halfSumLanes(ar, br), ei = halfDifferenceLanes(ai, bi);
        __m256i orr = halfDifferenceLanes(ar, br), oi = halfSumLanes(ai, bi);
        // The twiddles of k .. k + 7, stored as cosine, sine pairs.
        const __m256i first =
            _mm256_permutevar8x32_epi32(loadLanes(kTwiddles + 1 + 2 * k), deinterleave);
        const __m256i second =
            _mm256_permutevar8x32_epi32(loadLanes(kTwiddles + 9 + 2 * k), deinterleave);
        const __m256i c = _mm256_permute2x128_si256(first, second, 0x20);
        const __m256i sn = _mm256_permute2x128_si256(first, second, 0x31);
        // rotateLanes gives orr c + oi s (the imaginary part) in orr and
        // oi c - orr s (the real part) in oi.
        rotateLanes(orr, oi, c, sn);
        const __m256i re = oi, im = orr;
        storeLanes(lowRe + k, _mm256_add_epi32(er, re));
        storeLanes(lowIm + k, _mm256_sub_epi32(ei, im));
        storeLanes(highRe + k, _mm256_sub_epi32(er, re));
        storeLanes(highIm + k, _mm256_sub_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), ei), im));
    };
    for (int k = 1; k + 8 <= kComplexSize / 2; k += 8)
        group(k);
    group(kComplexSize / 2 - 8);
}
#else
[[gnu::noinline]] void splitPairs(const int32_t* __restrict zr, const int32_t* __restrict zi,
                                  int32_t* __restrict lowRe, int32_t* __restrict lowIm,
                                  int32_t* __restrict highRe, int32_t* __restrict highIm) {
    for (int k = 1; k < kComplexSize / 2; ++k) {
        const int m = kComplexSize - k;
        const int32_t er = halfSum(zr[k], zr[m]), ei = halfDifference(zi[k], zi[m]);
        // The odd half orr + i oi. With the twiddle of k, whose cosine and
        // sine are non-negative below k = 256, the split needs oi c - orr s
        // and orr c + oi s.
        const int32_t orr = halfDifference(zr[k], zr[m]), oi = halfSum(zi[k], zi[m]);
        const uint32_t c = static_cast<uint32_t>(cosine(k));
        const uint32_t s = static_cast<uint32_t>(sine(k));
        const int32_t re = q30(product(oi, c) - product(orr, s));
        const int32_t im = q30(product(orr, c) + product(oi, s));
        lowRe[k] = er + re, lowIm[k] = ei - im;
        highRe[k] = er - re, highIm[k] = -ei - im;
    }
}
#endif

void split(const int32_t* zr, const int32_t* zi, SplitBins& out) {
    constexpr int kHalf = kComplexSize / 2;
    out.lowRe[0] = static_cast<int32_t>(static_cast<int64_t>(zr[0]) + zi[0]);
    out.lowIm[0] = 0;
    splitPairs(zr, zi, out.lowRe, out.lowIm, out.highRe, out.highIm);
    // Bin 256 pairs with itself: its odd half has no real part, and the
    // twiddle is -i.
    out.lowRe[kHalf] = zr[kHalf];
    out.lowIm[kHalf] = -zi[kHalf];
}

// The windowed value of one sample: the upper 32 bits of (v * 128) * w. The
// factor 128 is applied in 32 bits; working-rate samples stay far below 2^24.
inline int32_t windowed(int32_t v, int32_t w) {
    return upper(
        product(static_cast<int32_t>(static_cast<uint32_t>(v) << 7), static_cast<uint32_t>(w)));
}

// y[n] for n in [from, to), frame sample n being source[n + shift]; the
// window rises over the first half and mirrors over the second.
#if defined(__AVX2__)
// windowed() on eight lanes.
inline __m256i windowedLanes(__m256i v, __m256i w) {
    const __m256i x = _mm256_slli_epi32(v, 7);
    const __m256i even = _mm256_mul_epi32(x, w);
    const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(w, 32));
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

void windowSpan(const int32_t* __restrict source, int shift, int from, int to,
                int32_t* __restrict y) {
    constexpr int kLast = FixedTransform::kFrameSize - 1;
    const int half = from > kWindowSize ? from : to < kWindowSize ? to : kWindowSize;
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int n = from;
    for (; n + 8 <= half; n += 8)
        storeLanes(y + n, windowedLanes(loadLanes(source + n + shift), loadLanes(kWindow + n)));
    for (; n < half; ++n)
        y[n] = windowed(source[n + shift], kWindow[n]);
    // Over the second half the window is read backwards: kWindow[kLast - n].
    for (; n + 8 <= to; n += 8)
        storeLanes(y + n, windowedLanes(loadLanes(source + n + shift),
                                        _mm256_permutevar8x32_epi32(
                                            loadLanes(kWindow + kLast - 7 - n), reverse)));
    for (; n < to; ++n)
        y[n] = windowed(source[n + shift], kWindow[kLast - n]);
}
#else
void windowSpan(const int32_t* __restrict source, int shift, int from, int to,
                int32_t* __restrict y) {
    const int half = from > kWindowSize ? from : to < kWindowSize ? to : kWindowSize;
    for (int n = from; n < half; ++n)
        y[n] = windowed(source[n + shift], kWindow[n]);
    for (int n = half; n < to; ++n)
        y[n] = windowed(source[n + shift], kWindow[FixedTransform::kFrameSize - 1 - n]);
}
#endif

// y = the windowed frame ring[(start + n) mod 1024], n = 0 .. 1023, read in
// the two runs the ring holds it in.
void windowRing(const int32_t* ring, uint32_t start, int32_t* y) {
    constexpr int kSize = FixedTransform::kFrameSize;
    const int first = static_cast<int>(start & (kSize - 1));
    windowSpan(ring, first, 0, kSize - first, y);
    windowSpan(ring, first - kSize, kSize - first, kSize, y);
}

// The log energies of the split bins in bin order: out[k] is the logarithm
// (IntegerLog) of |X[k]|^2, 64-bit sums of the squared parts.
#if defined(__AVX2__)
// On AVX2 eight bins at a time. The leading zeros of each 64-bit energy are
// those of its upper word, or where that is zero 32 more than its lower
// word's, counted by nibble tables; the mantissa's cubic is evaluated for
// every lane (the step table gives the same values, but a gather per lane
// costs more than the three products).

// Upper words of the signed products of the lanes of a and b; aOdd and bOdd
// hold the odd lanes of a and b in the even places (mul_epi32 reads those).
inline __m256i highProducts(__m256i a, __m256i aOdd, __m256i b, __m256i bOdd) {
    const __m256i even = _mm256_mul_epi32(a, b);
    const __m256i odd = _mm256_mul_epi32(aOdd, bOdd);
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

// The leading zeros of each (non-zero) 32-bit lane: per byte from two nibble
// tables (the zeros of the high nibble, 8 for none; of the low nibble plus
// 4, 8 for none; the smaller is the byte's), then per 16-bit word (the high
// byte's, plus the low byte's where the high byte is zero), then per lane.
inline __m256i leadingZeros(__m256i x) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i highTable = _mm256_setr_epi8(8, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 8, 3,
                                               2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i lowTable = _mm256_setr_epi8(8, 7, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 4, 8, 7,
                                              6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 4);
    const __m256i high =
        _mm256_shuffle_epi8(highTable, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
    const __m256i low = _mm256_shuffle_epi8(lowTable, _mm256_and_si256(x, nibble));
    const __m256i bytes = _mm256_min_epu8(high, low);
    const __m256i highByte = _mm256_srli_epi16(bytes, 8);
    const __m256i words = _mm256_add_epi16(
        highByte, _mm256_and_si256(_mm256_cmpeq_epi16(highByte, _mm256_set1_epi16(8)),
                                   _mm256_and_si256(bytes, _mm256_set1_epi16(0xFF))));
    const __m256i highWord = _mm256_srli_epi32(words, 16);
    return _mm256_add_epi32(highWord,
                            _mm256_and_si256(_mm256_cmpeq_epi32(highWord, _mm256_set1_epi32(16)),
                                             _mm256_and_si256(words, _mm256_set1_epi32(0xFFFF))));
}

// IntegerLog::of for the energies re^2 + im^2 of eight bins.
inline __m128i logEnergies(__m256i re, __m256i im) {
    const __m256i reOdd = _mm256_srli_epi64(re, 32), imOdd = _mm256_srli_epi64(im, 32);
    const __m256i evenEnergy = _mm256_add_epi64(_mm256_mul_epi32(re, re), _mm256_mul_epi32(im, im));
    const __m256i oddEnergy =
        _mm256_add_epi64(_mm256_mul_epi32(reOdd, reOdd), _mm256_mul_epi32(imOdd, imOdd));
    // The energies' upper and lower words, bin j in lane j.
    const __m256i upperWord =
        _mm256_blend_epi32(_mm256_srli_epi64(evenEnergy, 32), oddEnergy, 0xAA);
    const __m256i lowerWord =
        _mm256_blend_epi32(evenEnergy, _mm256_slli_epi64(oddEnergy, 32), 0xAA);
    // Moved up by 32 where the upper word is zero: x : low.
    const __m256i upperZero = _mm256_cmpeq_epi32(upperWord, _mm256_setzero_si256());
    const __m256i x = _mm256_blendv_epi8(upperWord, lowerWord, upperZero);
    const __m256i low = _mm256_andnot_si256(upperZero, lowerWord);
    // The leading zeros of x | 1 (the scalar code counts those of e | 1, so
    // 0 and 1 count 63).
    const __m256i c = leadingZeros(_mm256_or_si256(x, _mm256_set1_epi32(1)));
    // The energy shifted up by all its leading zeros is (x << c | low >>
    // (32 - c)) : (low << c); the mantissa is its bits 31 .. 62. A count of
    // 32 shifts everything out.
    const __m256i top =
        _mm256_or_si256(_mm256_sllv_epi32(x, c),
                        _mm256_srlv_epi32(low, _mm256_sub_epi32(_mm256_set1_epi32(32), c)));
    const __m256i f = _mm256_or_si256(_mm256_slli_epi32(top, 1),
                                      _mm256_srli_epi32(_mm256_sllv_epi32(low, c), 31));
    const __m256i zeros = _mm256_add_epi32(c, _mm256_and_si256(upperZero, _mm256_set1_epi32(32)));
    // IntegerLog::cubic, lane by lane.
    const __m256i u = _mm256_xor_si256(f, _mm256_set1_epi32(static_cast<int32_t>(0x80000000u)));
    const __m256i uOdd = _mm256_srli_epi64(u, 32);
    const __m256i c1 = _mm256_set1_epi32(0x027C3019);
    const __m256i t1 = highProducts(c1, c1, u, uOdd);
    const __m256i a2 = _mm256_slli_epi32(_mm256_sub_epi32(t1, _mm256_set1_epi32(0x056EB31C)), 1);
    const __m256i t2 = highProducts(a2, _mm256_srli_epi64(a2, 32), u, uOdd);
    const __m256i a3 = _mm256_add_epi32(_mm256_set1_epi32(0x3D80AE4D), _mm256_slli_epi32(t2, 1));
    const __m256i t3 = highProducts(a3, _mm256_srli_epi64(a3, 32), u, uOdd);
    const __m256i mantissa = _mm256_add_epi32(_mm256_srai_epi32(t3, 21), _mm256_set1_epi32(300));
    // 512 (63 - zeros) + mantissa, at most 32256: it packs into 16 bits.
    const __m256i value = _mm256_add_epi32(
        _mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(63), zeros), 9), mantissa);
    return _mm_packus_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1));
}

inline __m256i load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

void logSpectrum(const SplitBins& in, uint16_t* out) {
    constexpr int kHalf = SplitBins::kHalf;
    // Bins 0 .. 255, then 249 .. 256 again (the same values twice).
    for (int k = 0; k + 8 <= kHalf; k += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                         logEnergies(load8(in.lowRe + k), load8(in.lowIm + k)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kHalf - 7),
                     logEnergies(load8(in.lowRe + kHalf - 7), load8(in.lowIm + kHalf - 7)));
    // Bins 257 .. 511 from the high arrays, read backwards: bin 512 - j is
    // high[j]. Groups of eight bins from 257 on, the last one overlapping.
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    auto highGroup = [&](int k) {
        const int j = 2 * kHalf - k - 7; // high[j .. j + 7] are bins k + 7 .. k
        const __m256i re = _mm256_permutevar8x32_epi32(load8(in.highRe + j), reverse);
        const __m256i im = _mm256_permutevar8x32_epi32(load8(in.highIm + j), reverse);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), logEnergies(re, im));
    };
    for (int k = kHalf + 1; k + 8 <= 2 * kHalf; k += 8)
        highGroup(k);
    highGroup(2 * kHalf - 8);
}
#else
void logSpectrum(const SplitBins& in, uint16_t* out) {
    // Energies below 2^63: both parts stay below 2^31 in magnitude.
    auto logEnergy = [](int32_t re, int32_t im) {
        const int64_t energy = static_cast<int64_t>(re) * re + static_cast<int64_t>(im) * im;
        return IntegerLog::of(static_cast<uint64_t>(energy));
    };
    constexpr int kHalf = SplitBins::kHalf;
    for (int k = 0; k <= kHalf; ++k)
        out[k] = logEnergy(in.lowRe[k], in.lowIm[k]);
    for (int k = kHalf + 1; k < 2 * kHalf; ++k)
        out[k] = logEnergy(in.highRe[2 * kHalf - k], in.highIm[2 * kHalf - k]);
}
#endif

// The kernels' entry points.
void transformFrame(const int32_t* y, SplitBins& out) {
    int32_t z[FixedTransform::kFrameSize];
    int32_t work[2 * FixedTransform::kFrameSize];
    complexTransform(y, z, z + kComplexSize, work);
    split(z, z + kComplexSize, out);
}
