// Multiply-adds are never fused into one rounding, whatever the compiler's
// default and the processor, so that every host of the library (the
// executables, the R package, other bindings) computes the very same doubles
// for the same data and seed. Every unit includes this first, before its own
// header, so that the inline and template code of all headers is covered too.
// GCC takes the pragma for each function defined or instantiated after it;
// clang takes STDC FP_CONTRACT for the code written after it (and would
// ignore it under -ffp-contract=fast, which no default build sets). The
// CMake build's -ffp-contract=off says the same again.
#pragma once

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif
