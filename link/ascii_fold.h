// ASCII folding: the console's terminal shows 7-bit ASCII only, so every character taken from the web is
// replaced by a fixed ASCII form (typographic symbols by a readable substitute, accented letters without accent).
#pragma once

#include <cstdint>

#include "link/text_buf.h"

// Appends the ASCII form of one code point to `buf` ('?' for anything without one).
void ascii_fold(text_buf *buf, uint32_t code_point);

// A new heap text holding the folded form of the NUL-terminated UTF-8 `text` (never null). The caller frees it.
char *ascii_fold_utf8(const char *text);

// Decodes one code point at `s` (which must not point at the terminating NUL) and returns the bytes taken.
// Lenient: a multi-byte form is taken only when all its continuation bytes are present; otherwise the byte counts
// as the Latin-1 code point of its value, so Latin-1 pages and stray bytes still come out readable. Overlong
// forms, surrogates and values above U+10FFFF are not checked, except that an overlong NUL gives U+FFFD.
// Never reads past a NUL.
int utf8_decode_lenient(const char *s, uint32_t *code_point);
