// POSIX file replacement: O_EXCL|O_NOFOLLOW temporary file, fsync, rename, fsync of the folder.
#include "platform/file_replace.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read by begin, write and commit; a fault stays in force for later replacements until another
// value is set.
file_replace_fault injected_fault = FILE_FAULT_NONE;

void say(char *message, size_t size, const char *path, const char *why)
{
    if (message && size > 0)
        std::snprintf(message, size, "cannot write %s (%s)", path, why);
}

bool copy_name(char *out, size_t out_size, const char *a, const char *b)
{
    // snprintf returns the length it wanted, so a name that was cut is noticed and refused.
    int n = std::snprintf(out, out_size, "%s%s", a, b);
    return n >= 0 && static_cast<size_t>(n) < out_size;
}

// The folder holding `path`, flushed so that a rename inside it is on the disk.
void sync_folder(const char *path)
{
    char folder[4096];
    // The folder is the part before the last slash: "a/b" gives "a", "/b" gives "/" and "b" gives
    // ".".
    const char *slash = std::strrchr(path, '/');
    if (!slash) {
        std::strcpy(folder, ".");
    } else if (slash == path) {
        std::strcpy(folder, "/");
    } else {
        size_t n = static_cast<size_t>(slash - path);
        if (n >= sizeof folder)
            return;
        std::memcpy(folder, path, n);
        folder[n] = '\0';
    }
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

} // namespace

void file_replace_inject_fault(file_replace_fault fault)
{
    injected_fault = fault;
}

// 1 for a regular file, 0 for nothing there, -1 for anything else. stat follows links, so a
// dangling link counts as missing.
int file_regular_or_missing(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == ENOENT ? 0 : -1;
    return S_ISREG(st.st_mode) ? 1 : -1;
}

// rename replaces a link itself, not the file it leads to, so a link is resolved to its target
// here. A missing name or one that is no link is copied unchanged; a dangling link gives -1
// because realpath fails.
int file_replace_target(const char *path, char *out, size_t size)
{
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode))
        return copy_name(out, size, path, "") ? 0 : -1;
    char resolved[PATH_MAX];
    if (!realpath(path, resolved))
        return -1;
    return copy_name(out, size, resolved, "") ? 0 : -1;
}

int file_replace_begin(file_replace *r, const char *path, const char *temp_path, char *message, size_t size)
{
    r->fd = -1;
    r->failed = 0;
    r->path[0] = r->temp[0] = '\0';
    // Without `temp_path` the temporary name is `path` plus ".tmp". A given one must lie on the
    // same file system as `path`, since rename cannot cross file systems.
    if (!copy_name(r->path, sizeof r->path, path, "") ||
        !copy_name(r->temp, sizeof r->temp, temp_path ? temp_path : path, temp_path ? "" : ".tmp")) {
        say(message, size, path, "name too long");
        return -1;
    }
    struct stat old;
    const bool had_old = stat(path, &old) == 0;
    // A stat error other than ENOENT refuses, so a file that cannot be examined is not taken for
    // absent.
    if (had_old ? !S_ISREG(old.st_mode) : errno != ENOENT) {
        say(message, size, path, had_old ? "not a regular file" : std::strerror(errno));
        return -1;
    }
    if (injected_fault == FILE_FAULT_OPEN) {
        say(message, size, path, "injected fault");
        return -1;
    }
    // A leftover temporary file (or a link planted at its name) is removed, never written through.
    unlink(r->temp);
    // Private until it has the old file's permissions: a file of 0600 is never readable by others on its way.
    r->fd = open(r->temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, had_old ? 0600 : 0644);
    if (r->fd < 0) {
        say(message, size, path, std::strerror(errno));
        return -1;
    }
    // fchmod sets the exact mode, untouched by the umask. The message is written before the abort,
    // whose calls may change errno.
    if (had_old && fchmod(r->fd, old.st_mode & 07777) != 0) {
        say(message, size, path, std::strerror(errno));
        file_replace_abort(r);
        return -1;
    }
    return 0;
}

int file_replace_write(file_replace *r, const void *data, size_t count)
{
    // A failure sticks: later writes return -1 and commit refuses, so a caller may check the
    // commit alone, as file_replace_all does.
    if (r->fd < 0 || r->failed)
        return -1;
    if (injected_fault == FILE_FAULT_WRITE) {
        r->failed = 1;
        return -1;
    }
    const char *p = static_cast<const char *>(data);
    while (count > 0) {
        ssize_t n = write(r->fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            r->failed = 1;
            return -1;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}

int file_replace_commit(file_replace *r, char *message, size_t size)
{
    if (r->fd < 0) {
        say(message, size, r->path, "not open");
        return -1;
    }
    // The flush comes before the rename, so that a crash does not leave the name on a file whose
    // data never reached the disk. `why` keeps the first failure, and the close runs in any case.
    const char *why = nullptr;
    if (r->failed)
        why = "write failed";
    else if (injected_fault == FILE_FAULT_SYNC || fsync(r->fd) != 0)
        why = "flush failed";
    if (close(r->fd) != 0 && !why)
        why = "close failed";
    r->fd = -1;
    if (!why && (injected_fault == FILE_FAULT_RENAME || rename(r->temp, r->path) != 0)) {
        why = "rename failed";
        r->failed = 2;
    }
    if (why) {
        unlink(r->temp);
        say(message, size, r->path, why);
        return -1;
    }
    sync_folder(r->path);
    return 0;
}

void file_replace_abort(file_replace *r)
{
    // After a commit or a failed begin fd is -1, so an abort then does nothing.
    if (r->fd >= 0) {
        close(r->fd);
        r->fd = -1;
        unlink(r->temp);
    }
}

int file_replace_all(const char *path, const void *data, size_t count, char *message, size_t size)
{
    file_replace r;
    if (file_replace_begin(&r, path, nullptr, message, size) != 0)
        return -1;
    file_replace_write(&r, data, count);
    return file_replace_commit(&r, message, size);
}

int file_keep_copy(const char *path, const char *copy)
{
    char temp[4096];
    if (!copy_name(temp, sizeof temp, copy, ".tmp"))
        return -1;
    unlink(temp);
    // link will not replace an existing name, so the second name is made at `temp` and renamed
    // over `copy`, while `path` stays in place. Where links are not possible the file itself is
    // moved, and `path` is then gone.
    if (link(path, temp) == 0) {
        if (rename(temp, copy) != 0) {
            unlink(temp);
            return -1;
        }
    } else if (errno == EEXIST || errno == ENOENT || rename(path, copy) != 0) {
        return -1;
    }
    sync_folder(copy);
    return 0;
}

int file_move_aside(const char *path, const char *aside, char *used, size_t used_size)
{
    char name[4096];
    // Tries `aside` itself, then `aside` with .1 up to .999, and returns -1 when all are taken.
    for (int n = 0; n < 1000; n++) {
        bool fits = n == 0 ? copy_name(name, sizeof name, aside, "")
                           : std::snprintf(name, sizeof name, "%s.%d", aside, n) < static_cast<int>(sizeof name);
        if (!fits)
            return -1;
        // A second name made with link never replaces what is there; the first name then goes.
        if (link(path, name) == 0) {
            unlink(path);
        } else if (errno == EEXIST) {
            continue;
        } else {
            // No second names on this file system: a free name is taken by a move.
            struct stat st;
            // rename would replace an existing file, so the name is looked up first; lstat counts
            // a dangling link as taken too.
            if (lstat(name, &st) == 0)
                continue;
            if (rename(path, name) != 0)
                return -1;
        }
        sync_folder(name);
        if (used && used_size > 0)
            std::snprintf(used, used_size, "%s", name);
        return 0;
    }
    return -1;
}
