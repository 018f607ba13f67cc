#include "link/text_buf.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Makes room for `extra` more bytes of text plus the NUL. The block grows to twice the size needed, so a long
// run of one-byte appends costs amortised constant time. The documents that reach these buffers are capped at a
// few megabytes by the fetch, so a heap that cannot supply the block is out of memory for the whole program: we
// stop with a message rather than hand back a silently shortened page.
void text_reserve(text_buf *buf, size_t extra)
{
    if (buf->data == nullptr)
        text_init(buf);
    if (extra > SIZE_MAX - 1 - buf->length) {
        std::fputs("pondrel: text buffer size overflow\n", stderr);
        std::abort();
    }
    size_t need = buf->length + extra + 1;
    if (need <= buf->capacity)
        return;
    size_t cap = need <= SIZE_MAX / 2 ? need * 2 : need;
    char *grown = static_cast<char *>(std::realloc(buf->data, cap));
    if (grown == nullptr) {
        std::fputs("pondrel: out of memory for a text buffer\n", stderr);
        std::abort();
    }
    buf->data = grown;
    buf->capacity = cap;
}

void text_init(text_buf *buf)
{
    buf->data = static_cast<char *>(std::malloc(2));
    if (buf->data == nullptr) {
        std::fputs("pondrel: out of memory for a text buffer\n", stderr);
        std::abort();
    }
    buf->data[0] = '\0';
    buf->data[1] = '\0';
    buf->length = 0;
    buf->capacity = 2;
}

void text_free(text_buf *buf)
{
    std::free(buf->data);
    buf->data = nullptr;
    buf->length = 0;
    buf->capacity = 0;
}

void text_append_bytes(text_buf *buf, const char *s, size_t n)
{
    text_reserve(buf, n);
    if (n != 0)
        std::memcpy(buf->data + buf->length, s, n);
    buf->length += n;
    buf->data[buf->length] = '\0';
}

void text_append(text_buf *buf, const char *s)
{
    text_append_bytes(buf, s, std::strlen(s));
}

void text_append_char_grow(text_buf *buf, int ch)
{
    text_reserve(buf, 1);
    buf->data[buf->length++] = static_cast<char>(static_cast<unsigned char>(ch & 0xFF));
    buf->data[buf->length] = '\0';
}
