// Growable text buffer shared by the web gateway, the HTML renderer and the ASCII folding.
#pragma once

#include <cstddef>

// The block always holds a NUL after the last byte of text, so `data` can be handed on as a C string.
struct text_buf {
    char *data;       // heap block; the owner frees it with free()
    size_t length;    // bytes of text, not counting the NUL
    size_t capacity;  // size of the heap block
};

// Makes `buf` a fresh buffer: a 2-byte block holding "", length 0, capacity 2.
void text_init(text_buf *buf);

// Frees the block and leaves `buf` empty with no block (text_init makes it usable again).
void text_free(text_buf *buf);

// Appends the NUL-terminated text `s`.
void text_append(text_buf *buf, const char *s);

// Appends `n` bytes from `s` (which may contain NULs).
void text_append_bytes(text_buf *buf, const char *s, size_t n);

// Appends the byte `ch` (its low 8 bits).
void text_append_char(text_buf *buf, int ch);
