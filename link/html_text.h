// HTML to plain ASCII text for the gateway's 31-column terminal: one forward pass over the document with a
// little state, no tree and no validation. Links are numbered in the text ("[n]" after the link's text) so that
// the user can follow them by number.
#pragma once

#include <cstddef>
#include <cstdint>

// Renders the NUL-terminated document `html`, fetched from `base` (after redirects; used to resolve relative
// links). Returns the heap text (never null). The numbered links go through `links` (null when there are none;
// the link numbered n is element n - 1) and their number through `link_count`; either pointer may be null when
// the caller does not want the links. When `title` is not null and `title_size` is not 0, the page title
// (trimmed, cut to title_size - 1 characters) is written there. The caller frees the text, each link and the
// array with free().
// The numbered links together hold at most HTML_LINK_BYTES_MIN bytes plus HTML_LINK_BYTES_PER_PAGE_BYTE bytes per
// byte of the document: a page of many relative links under a long base address would otherwise take hundreds of
// times its own size. Past that, anchors get no number, as if they were not followed.
constexpr size_t HTML_LINK_BYTES_MIN = size_t{1} << 20;
constexpr size_t HTML_LINK_BYTES_PER_PAGE_BYTE = 4;

char *html_to_text(const char *html, const char *base, char ***links, uint32_t *link_count, char *title,
                   size_t title_size);

// Resolves the link `ref` against the address `base` of the page it stands on, as the generic address syntax's
// resolution rules say: "/about" against "https://example.com?page=2" is "https://example.com/about", "."
// and ".." segments are worked out, a reference with its own scheme stays itself. A base without a scheme
// leaves the reference unchanged, and so do "wiki:" references (the gateway's own target). A heap text the
// caller frees.
char *html_resolve_link(const char *ref, const char *base);

// Decodes one character reference whose text begins at `p`, the character after the '&'. Returns the characters
// consumed (the ';' included) and stores the code point, or returns 0 when `p` does not start a known reference.
// A numeric reference to 0, to a surrogate or beyond U+10FFFF gives U+FFFD, so it never plants a NUL in a text.
int html_entity_decode(const char *p, uint32_t *code_point);
