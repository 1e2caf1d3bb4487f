#pragma once

#include <emmintrin.h>

/** Whether two tables of eight channel numbers are equal: two comparisons of four, as the
    audio thread checks its cached matches once per call.
*/
inline bool equalChannelTables (const int (&a)[8], const int (&b)[8]) noexcept
{
    const auto load = [] (const int* at) noexcept { return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (at)); };
    const __m128i same = _mm_and_si128 (_mm_cmpeq_epi32 (load (a), load (b)), _mm_cmpeq_epi32 (load (a + 4), load (b + 4)));
    return _mm_movemask_epi8 (same) == 0xffff;
}
