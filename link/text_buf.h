// Growable text buffer shared by the web gateway, the HTML renderer and the ASCII folding.
#pragma once

#include <cstddef>

// The block always holds a NUL after the last byte of text, so `data` can be handed on as a C string.
struct text_buf {
    char *data; // heap block; the owner frees it with free()
    size_t length; // bytes of text, not counting the NUL
    size_t capacity; // size of the heap block
};

// Makes `buf` a fresh buffer: a 2-byte block holding "", length 0, capacity 2.
void text_init(text_buf *buf);

// Frees the block and leaves `buf` empty with no block (text_init makes it usable again).
void text_free(text_buf *buf);

// Appends the NUL-terminated text `s`.
void text_append(text_buf *buf, const char *s);

// Appends `n` bytes from `s` (which may contain NULs).
void text_append_bytes(text_buf *buf, const char *s, size_t n);

// Makes room for `extra` more bytes of text after `length` (plus the NUL), growing the block to twice the size
// needed when it is too small. Writers that fill the room themselves set `length` and the NUL afterwards.
void text_reserve(text_buf *buf, size_t extra);

// The slow half of text_append_char: grows the block, then appends.
void text_append_char_grow(text_buf *buf, int ch);

// Appends the byte `ch` (its low 8 bits). Inline: the renderer and the folding append most of a page this way.
inline void text_append_char(text_buf *buf, int ch)
{
    if (buf->data != nullptr && buf->capacity - buf->length >= 2) {
        buf->data[buf->length++] = static_cast<char>(static_cast<unsigned char>(ch & 0xFF));
        buf->data[buf->length] = '\0';
        return;
    }
    text_append_char_grow(buf, ch);
}
