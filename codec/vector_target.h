// Compiles the functions between QVF_VECTOR_BEGIN and QVF_VECTOR_END for one
// instruction set while the file is built for the baseline. GCC takes its
// target pragma; clang ignores that pragma and needs the target attribute
// applied to every function instead.
#pragma once

#define QVF_VECTOR_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define QVF_VECTOR_BEGIN(isa) \
  QVF_VECTOR_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define QVF_VECTOR_END _Pragma("clang attribute pop")
#else
#define QVF_VECTOR_BEGIN(isa) QVF_VECTOR_PRAGMA(GCC target(isa))
#define QVF_VECTOR_END
#endif
