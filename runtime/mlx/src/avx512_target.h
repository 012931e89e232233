#pragma once
// What the AVX-512 kernels' files share: the target attributes of their
// functions, chosen at run time (the library is built for plain x86-64).
//
// GCC 12's AVX-512 intrinsics start many results from an "undefined" vector
// and then warn that it may be used uninitialised once they are inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#define QL_AVX512 __attribute__((target("avx512f,avx2,fma")))
#define QL_AVX512_INLINE __attribute__((target("avx512f,avx2,fma"), always_inline)) inline
// A tile is its own function, so that the loops around it keep out of its registers.
#define QL_AVX512_TILE __attribute__((target("avx512f,avx2,fma"), noinline))
#define QL_UNROLL _Pragma("GCC unroll 8")
#endif
