// Rewriting the settings files in blocks.
#include "frontend/settings_file.h"

#include "frontend/bindings.h"
#include "frontend/settings.h"
#include "frontend/status.h"
#include "platform/file_read.h"
#include "platform/file_replace.h"
#include "platform/file_write.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char settings_header_defaults[] = "# Set with the in-emulator menu (defaults)\n";
const char settings_header_keyboard[] = "# Set with the in-emulator keyboard setup (F10)\n";
const char settings_header_controller[] = "# Set with the in-emulator controller setup (Shift+F10)\n";

namespace {

const char header_menu[] = "# Set with the in-emulator menu (Esc)\n";

// The header lines this program writes. Only these are dropped at a rewrite: a comment of the user's own
// that merely begins the same way stays.
const char *const program_headers[] = {header_menu, settings_header_defaults, settings_header_keyboard,
                                       settings_header_controller};

bool is_program_header(const char *line, size_t length)
{
    // The line without its line end (a file edited elsewhere may end its lines with CR LF).
    size_t n = length;
    if (n > 0 && line[n - 1] == '\n')
        n--;
    if (n > 0 && line[n - 1] == '\r')
        n--;
    for (const char *h : program_headers) {
        size_t hn = std::strlen(h) - 1; // without its line feed
        if (n == hn && std::memcmp(line, h, hn) == 0)
            return true;
    }
    return false;
}

// 1 when the block's filter owns the line's key: the first word (after blanks, at most 127 characters), not a
// comment, followed by "=" after optional blanks. The blanks are the reader's, so that every line the reader
// takes for one of the block's keys goes.
bool line_has_filtered_key(const char *line, size_t length, settings_key_filter filter)
{
    size_t i = 0;
    while (i < length && settings_blank(line[i]))
        i++;
    char key[128];
    size_t n = 0;
    while (i < length && n < sizeof key - 1 && !settings_blank(line[i]) && line[i] != '=' && line[i] != '\0')
        key[n++] = line[i++];
    key[n] = '\0';
    while (i < length && settings_blank(line[i]))
        i++;
    if (n == 0 || key[0] == '#' || key[0] == ';' || i >= length || line[i] != '=')
        return false;
    return filter(key) != 0;
}

int append_text(char *out, size_t size, size_t *used, const char *text)
{
    size_t n = std::strlen(text);
    if (*used + n >= size)
        return -1;
    std::memcpy(out + *used, text, n + 1);
    *used += n;
    return 0;
}

int binding_block(const char *prefix, const char *header, bool pads, char *out, size_t size)
{
    size_t used = 0;
    if (size == 0)
        return -1;
    out[0] = '\0';
    if (append_text(out, size, &used, header ? header : "") != 0)
        return -1;
    for (int c = 0; c < CONTROL_COUNT; c++) {
        // The stylus touch has no keys unless the user gave it some by hand: then its line is written too,
        // or the save would drop the line that holds them.
        if (!pads && c == CONTROL_STYLUS && bindings.key_bindings[c][0] == 0 && bindings.key_bindings[c][1] == 0)
            continue;
        char key[32], text[300], line[400];
        std::snprintf(key, sizeof key, "%s_%s", prefix, control_names[c]);
        if (pads)
            pad_binding_text(c, text, sizeof text);
        else
            key_binding_text(c, text, sizeof text);
        if (settings_format_line(key, text[0] ? text : "none", line, sizeof line) < 0 ||
            append_text(out, size, &used, line) != 0)
            return -1;
    }
    return static_cast<int>(used);
}

const char *on_off(int flag)
{
    return flag ? "on" : "off";
}

} // namespace

int is_bios_key(const char *key)
{
    return std::strcmp(key, "bios") == 0;
}

int is_menu_setting_key(const char *key)
{
    static const char *const menu_keys[] = {
        "palette", "scale_mode", "scale-mode",          "ghosting",           "grid", "fullscreen",
        "volume",  "autostart",  "pause_on_focus_loss", "pause-on-focus-loss"};
    for (const char *k : menu_keys)
        if (std::strcmp(key, k) == 0)
            return 1;
    return 0;
}

int is_pad_binding_key(const char *key)
{
    return std::strncmp(key, "pad_", 4) == 0 || std::strncmp(key, "pad-", 4) == 0;
}

int is_key_binding_key(const char *key)
{
    return std::strncmp(key, "key_", 4) == 0 || std::strncmp(key, "key-", 4) == 0;
}

int settings_format_line(const char *key, const char *value, char *out, size_t size)
{
    size_t n = std::strlen(value);
    if (std::strpbrk(value, "\r\n"))
        return -1;
    bool quote = n > 0 && (settings_blank(value[0]) || settings_blank(value[n - 1]) || value[0] == '"' || value[0] == '#' ||
                           value[0] == ';');
    for (size_t i = 1; i < n && !quote; i++)
        if ((value[i] == '#' || value[i] == ';') && settings_blank(value[i - 1]))
            quote = true;
    const char *q = quote ? "\"" : "";
    int len = std::snprintf(out, size, "%s = %s%s%s\n", key, q, value, q);
    if (len < 0 || static_cast<size_t>(len) >= size)
        return -1;
    return len;
}

int ini_rewrite(const char *path_in, settings_key_filter filter, const char *block)
{
    if (!path_in || !path_in[0])
        return -1;
    // A settings file kept elsewhere and linked to is rewritten where it is; the link stays.
    char path[4096];
    if (file_replace_target(path_in, path, sizeof path) != 0)
        return -1;
    file_error error;
    std::FILE *in = file_open_read(path, &error);
    if (!in && error.status != FILE_MISSING)
        return -1; // there but unreadable: writing the block alone would lose its lines
    if (!in && !block)
        return 0;
    file_replace r;
    char message[256];
    bool open_line = false;
    if (file_replace_begin(&r, path, nullptr, message, sizeof message) != 0) {
        if (in)
            std::fclose(in);
        return -1;
    }
    if (in) {
        // Each line is judged by its start and copied whole in pieces, however long: the memory stays bounded
        // and a long value is kept or dropped as one line.
        char piece[1024];
        bool line_start = true, dropping = false;
        size_t n = 0;
        int c;
        do {
            c = std::getc(in);
            if (c != EOF)
                piece[n++] = static_cast<char>(c);
            if (c != EOF && c != '\n' && n < sizeof piece)
                continue;
            if (line_start && n > 0)
                dropping = line_has_filtered_key(piece, n, filter) ||
                           ((c == '\n' || c == EOF) && is_program_header(piece, n));
            if (!dropping && n > 0) {
                file_replace_write(&r, piece, n);
                open_line = piece[n - 1] != '\n';
            }
            line_start = c == '\n';
            n = 0;
        } while (c != EOF);
        bool read_failed = std::ferror(in) != 0;
        std::fclose(in);
        if (read_failed) {
            file_replace_abort(&r);
            return -1;
        }
    }
    // A last line without its line feed is ended first, so that the block does not run on from it.
    if (block && open_line)
        file_replace_write(&r, "\n", 1);
    if (block)
        file_replace_write(&r, block, std::strlen(block));
    return file_replace_commit(&r, message, sizeof message) == 0 ? 0 : -1;
}

int settings_save_block_to(const char *program_file, const char *user_file, settings_key_filter filter,
                           const char *block, char *message, size_t size)
{
    // The program-folder file is the target only when it already exists and can be opened for update.
    const char *target = file_opens_for_update(program_file) ? program_file : user_file;
    const char *other = target == program_file ? user_file : program_file;
    if (ini_rewrite(target, filter, block) != 0) {
        std::snprintf(message, size, "Could not write %s", target);
        return -1;
    }
    if (std::strcmp(other, target) != 0)
        ini_rewrite(other, filter, nullptr);
    std::snprintf(message, size, "Saved to %s", target);
    return 0;
}

int settings_save_block(settings_key_filter filter, const char *block, char *message, size_t size)
{
    return settings_save_block_to(settings_program_file(), settings_user_file(), filter, block, message, size);
}

void settings_save_block(settings_key_filter filter, const char *block)
{
    char message[status_message_size];
    settings_save_block(filter, block, message, sizeof message);
    show_message("%s", message);
}

int settings_menu_block(char *out, size_t size)
{
    const settings_record &s = settings;
    const char *palette = s.palette >= 0 && s.palette < PALETTE_COUNT ? palette_names[s.palette] : "grey";
    const char *mode =
        s.scale_mode >= 0 && s.scale_mode < SCALE_MODE_COUNT ? scale_mode_names[s.scale_mode] : "integer";
    int n = std::snprintf(out, size,
                          "%spalette = %s\nscale_mode = %s\nghosting = %d\ngrid = %s\nfullscreen = %s\n"
                          "volume = %d\nautostart = %s\npause_on_focus_loss = %s\n",
                          header_menu, palette, mode, s.ghosting, on_off(s.grid), on_off(s.fullscreen), s.volume,
                          on_off(s.autostart), on_off(s.pause_on_focus_loss));
    if (n < 0 || static_cast<size_t>(n) >= size)
        return -1;
    return n;
}

int settings_keys_block(const char *header, char *out, size_t size)
{
    return binding_block("key", header, false, out, size);
}

int settings_pads_block(const char *header, char *out, size_t size)
{
    return binding_block("pad", header, true, out, size);
}

int settings_bios_block(const char *bios_path, char *out, size_t size)
{
    return settings_format_line("bios", bios_path, out, size);
}
