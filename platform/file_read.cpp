// POSIX reading of files: opened with O_NONBLOCK (a FIFO never waits for a writer) and checked on the open file
// to be regular before anything is read.
#include "platform/file_read.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void set_error(file_error *error, file_status status, const char *reason)
{
    if (!error)
        return;
    error->status = status;
    std::snprintf(error->reason, sizeof error->reason, "%s", reason);
}

} // namespace

std::FILE *file_open_read(const char *path, file_error *error)
{
    // Set first, so that a successful open leaves FILE_OK and an empty reason; each failure below
    // overwrites both.
    set_error(error, FILE_OK, "");
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        set_error(error, e == ENOENT ? FILE_MISSING : e == EISDIR ? FILE_NOT_REGULAR : FILE_UNREADABLE,
                  e == EISDIR ? "not a regular file" : std::strerror(e));
        return nullptr;
    }
    struct stat st;
    // The check is made on the descriptor, not the name, so the file examined is the one read even
    // if the name is replaced meanwhile. A folder is refused here, since a read-only open of one
    // succeeds.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        set_error(error, FILE_NOT_REGULAR, "not a regular file");
        return nullptr;
    }
    // Reads of a regular file never wait anyway; the flag is cleared so that the stream behaves as any other.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE *f = ::fdopen(fd, "rb");
    if (!f) {
        // errno is saved before close, which may change it. Only a failed fdopen needs that close:
        // after a successful one the descriptor belongs to the stream.
        const int e = errno;
        ::close(fd);
        set_error(error, FILE_UNREADABLE, std::strerror(e));
    }
    return f;
}

std::FILE *file_open_regular(const char *path)
{
    return file_open_read(path, nullptr);
}

int file_read_start(const char *path, size_t most, uint8_t **data, size_t *size, uint64_t *file_size,
                    file_error *error)
{
    std::FILE *f = file_open_read(path, error);
    if (!f)
        return -1;
    struct stat st;
    if (::fstat(::fileno(f), &st) != 0 || st.st_size < 0) {
        std::fclose(f);
        set_error(error, FILE_UNREADABLE, "cannot tell its size");
        return -1;
    }
    const uint64_t whole = static_cast<uint64_t>(st.st_size);
    // Compared in 64 bits, so the cast runs only on a size below `most`, which fits size_t. With
    // `most` 100, a 640-byte file gives a `take` of 100 and a *file_size of 640.
    const size_t take = whole < static_cast<uint64_t>(most) ? static_cast<size_t>(whole) : most;
    // malloc(0) may return null, which would pass for out of memory.
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(take > 0 ? take : 1));
    if (!buf) {
        std::fclose(f);
        set_error(error, FILE_UNREADABLE, "out of memory");
        return -1;
    }
    const size_t got = take > 0 ? std::fread(buf, 1, take, f) : 0;
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    // A file that shrank after the fstat yields fewer bytes than `take` and is refused; the
    // outputs are set only past this point.
    if (got != take || failed) {
        std::free(buf);
        set_error(error, FILE_UNREADABLE, failed ? "read error" : "shorter than its size");
        return -1;
    }
    *data = buf;
    *size = take;
    if (file_size)
        *file_size = whole;
    return 0;
}

file_kind_t file_kind(const char *path)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return errno == ENOENT ? FILE_KIND_NONE : FILE_KIND_UNKNOWN;
    if (S_ISREG(st.st_mode))
        return FILE_KIND_REGULAR;
    if (S_ISDIR(st.st_mode))
        return FILE_KIND_FOLDER;
    return FILE_KIND_OTHER;
}

int file_name_taken(const char *path)
{
    struct stat st;
    // lstat looks at the link itself: a dangling link gives 1 here but FILE_KIND_NONE from
    // file_kind.
    return ::lstat(path, &st) == 0 ? 1 : 0;
}
