// POSIX writing: O_NOFOLLOW at the file's name, O_NONBLOCK against FIFOs, O_APPEND with a cut-back for appends.
#include "platform/file_write.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A null `reason` or a zero size makes this a no-op, so callers report without checking first.
// Longer text is cut to fit.
void say(char *reason, size_t size, const char *text)
{
    if (reason && size > 0)
        std::snprintf(reason, size, "%s", text);
}

// The stream over a descriptor opened with O_NONBLOCK; the flag is cleared on a regular file, whose writes must
// not stop short.
std::FILE *stream_of(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    // On success the stream owns the descriptor, and fclose closes both; on failure the descriptor
    // is closed here, so callers never close it themselves.
    std::FILE *f = ::fdopen(fd, "wb");
    if (!f)
        ::close(fd);
    return f;
}

} // namespace

std::FILE *file_create_new(const char *path, int *taken)
{
    if (taken)
        *taken = 0;
    // O_EXCL makes the check for an existing name and the creation one atomic step, so two
    // programs racing for a name cannot both get it.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (taken)
            *taken = errno == EEXIST;
        return nullptr;
    }
    return stream_of(fd);
}

std::FILE *file_create_output(const char *path, char *reason, size_t reason_size)
{
    say(reason, reason_size, "");
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        // O_NOFOLLOW makes open fail with ELOOP when the name itself is a link.
        say(reason, reason_size, errno == ELOOP ? "a link" : std::strerror(errno));
        return nullptr;
    }
    std::FILE *f = stream_of(fd);
    if (!f)
        say(reason, reason_size, std::strerror(errno));
    return f;
}

int file_append_whole(const char *path, const void *data, size_t count, char *reason, size_t reason_size)
{
    say(reason, reason_size, "");
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        say(reason, reason_size, errno == ELOOP ? "a link" : std::strerror(errno));
        return -1;
    }
    struct stat st;
    // The open descriptor is examined rather than the path, so the answer holds for the very file
    // written below even if the name changes meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        say(reason, reason_size, "not a regular file");
        return -1;
    }
    // The length to cut back to; this relies on nobody else appending during the call, since their
    // bytes would be cut off too.
    const off_t before = st.st_size;
    const char *p = static_cast<const char *>(data);
    size_t left = count;
    const char *why = nullptr;
    // A write may take only part: of 10 bytes, 6 go in, `p` moves on by 6 and the next round
    // offers the remaining 4.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "nothing written";
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The data counts as added only once flushed; a failed flush is cut back like a failed write.
    if (!why && ::fsync(fd) != 0)
        why = std::strerror(errno);
    if (why) {
        say(reason, reason_size, why);
        // Whole pieces only: what went in of this one comes out again.
        if (::ftruncate(fd, before) != 0)
            say(reason, reason_size, "could not cut back a partial write");
        ::close(fd);
        return -1;
    }
    if (::close(fd) != 0) {
        say(reason, reason_size, std::strerror(errno));
        return -1;
    }
    return 0;
}

int file_make_folder(const char *path)
{
    if (::mkdir(path, 0777) == 0)
        return 0;
    struct stat st;
    // Whatever made mkdir fail, an existing folder counts as success, as does a link to one,
    // because stat follows links.
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int file_opens_for_update(const char *path)
{
    const int fd = ::open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? 1 : 0;
}
