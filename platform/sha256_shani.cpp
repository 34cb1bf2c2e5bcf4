/*
 * Detects the x86 SHA extensions and compresses blocks with them. The eight chaining words are
 * kept in two 128-bit registers in the ABEF and CDGH layout that the rounds instruction uses. They
 * are converted from and to the state array's order once per call, not once per block. Each block
 * takes sixteen groups of four rounds. The schedule is computed four words at a time in w0 to w3
 * as the rounds proceed.
 */
#include "platform/sha256_compress.h"

#ifdef KR_SHA256_SHANI

#include <cpuid.h>
#include <immintrin.h>

bool sha256_cpu_has_shani()
{
    unsigned int eax, ebx, ecx, edx;
    // A zero return means the leaf is not supported, and the extensions are then taken as absent.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    // Leaf 7, subleaf 0 reports SHA in EBX. SSE4.1 from leaf 1 is also required because of the
    // blend used below.
    const bool sha = (ebx & bit_SHA) != 0;
    return sse41 && sha;
}

// Four rounds over the message words in `w`.
#define KR_SHA256_ROUNDS4(w, i)                                                                     \
    do {                                                                                           \
        __m128i wk = _mm_add_epi32(                                                                \
            (w), _mm_load_si128(reinterpret_cast<const __m128i*>(sha256_round_constants + 4 * (i)))); \
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                              \
        abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));                     \
    } while (0)

// The next four schedule words, replacing the oldest four in `w0`
// (w0..w3 hold the previous sixteen words, oldest first).
#define KR_SHA256_SCHEDULE(w0, w1, w2, w3)                                                          \
    (w0) = _mm_sha256msg2_epu32(                                                                   \
        _mm_add_epi32(_mm_sha256msg1_epu32((w0), (w1)), _mm_alignr_epi8((w3), (w2), 4)), (w3))

// The target attribute lets this one function use the SHA and SSE4.1 intrinsics without building
// the rest of the program for them. That is why callers must check sha256_cpu_has_shani first.
__attribute__((target("sha,sse4.1")))
void sha256_compress_shani(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    // Each group of 16 loaded bytes passes through this mask in _mm_shuffle_epi8, so the
    // big-endian message words come out as 32-bit numbers in their lanes.
    const __m128i byte_swap = _mm_set_epi64x(0x0C0D0E0F08090A0BULL, 0x0405060700010203ULL);

    // The rounds instruction keeps the words as ABEF and CDGH.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks != 0; --blocks, data += 64) {
        // Copies of the words at the start of the block, added back after the 64 rounds.
        const __m128i abef_in = abef;
        const __m128i cdgh_in = cdgh;
        const __m128i* in = reinterpret_cast<const __m128i*>(data);

        // These loads are unaligned because data need not be 16-byte aligned; only the constant
        // table is.
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), byte_swap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byte_swap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byte_swap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byte_swap);

        KR_SHA256_ROUNDS4(w0, 0);
        KR_SHA256_ROUNDS4(w1, 1);
        KR_SHA256_ROUNDS4(w2, 2);
        KR_SHA256_ROUNDS4(w3, 3);
        // Twelve more groups of four, after the four above, make the 64 rounds. Rotating the
        // arguments keeps w0 to w3 oldest first for each schedule step.
        for (int i = 4; i < 16; i += 4) {
            KR_SHA256_SCHEDULE(w0, w1, w2, w3);
            KR_SHA256_ROUNDS4(w0, i);
            KR_SHA256_SCHEDULE(w1, w2, w3, w0);
            KR_SHA256_ROUNDS4(w1, i + 1);
            KR_SHA256_SCHEDULE(w2, w3, w0, w1);
            KR_SHA256_ROUNDS4(w2, i + 2);
            KR_SHA256_SCHEDULE(w3, w0, w1, w2);
            KR_SHA256_ROUNDS4(w3, i + 3);
        }

        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    // Undoes the ABEF and CDGH arrangement so that state is written back in its a to h order.
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

#undef KR_SHA256_ROUNDS4
#undef KR_SHA256_SCHEDULE

#endif
