/*
 * Gives tests scratch folders, whole-file reads and writes, and child processes whose output and
 * end they can check. A run is a background run that is waited for at once: the child writes into
 * files in a scratch folder the object owns, and these are read back after the child has been
 * reaped. The stored process number carries the state: above 0 there is a child still to be
 * reaped, and waiting resets it so that the destructor cannot signal a number the system has
 * reused.
 */
#include "support/files.h"

#include <grp.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testfs {

scoped_dir::scoped_dir(const std::string &tag)
{
    const char *base = std::getenv("TMPDIR");
    // The process number keeps test programs that run side by side apart. Within one process the
    // tag must differ between live objects, or the second wipes the first one's folder.
    std::string dir =
        std::string(base && *base ? base : "/tmp") + "/pondrel-test-" + tag + "-" + std::to_string(getpid());
    // With an error code these calls report failure without throwing; a folder that could not be
    // made shows up when a file in it is used.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    path = dir;
}

scoped_dir::~scoped_dir()
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // An empty vector skips fwrite, as its data pointer may be null.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed after a short write too; it
    // also reports data that could not be flushed.
    return std::fclose(f) == 0 && ok;
}

bool write_text(const std::string &path, const std::string &text)
{
    return write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> read_file(const std::string &path)
{
    // A file that cannot be opened gives the same empty result as an empty file; exists() tells a
    // missing one apart.
    std::vector<uint8_t> out;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

std::string read_text(const std::string &path)
{
    std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // "a\n\nb" gives "a", "" and "b". For "a\n" start becomes 2, the size of the text, so no empty
    // last line is added.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

static std::string drain(int fd)
{
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

run_result run(const std::string &program, const std::vector<std::string> &args, const std::string &input,
               int seconds)
{
    run_result r{-1, "", ""};
    background_run child(program, args, input);
    child.wait(seconds, &r);
    return r;
}

background_run::background_run(const std::string &program, const std::vector<std::string> &args,
                               const std::string &input)
{
    // Output goes through files so that a chatty program cannot fill a pipe and stall.
    static int runs = 0;
    // The counter gives each run of this process its own folder, so several can be alive at once.
    scratch_ = std::make_unique<scoped_dir>("run" + std::to_string(++runs));
    const std::string &dir = scratch_->path;
    std::string out_path = dir + "/out", err_path = dir + "/err", in_path = dir + "/in";
    write_text(in_path, input);
    pid_t pid = fork();
    if (pid < 0)
        return;
    if (pid == 0) {
        int in = ::open(in_path.c_str(), O_RDONLY);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit leaves out the exit handlers and buffered output
        // copied from the test program.
        _exit(127);
    }
    pid_ = pid;
}

background_run::~background_run()
{
    // The child is reaped here, before the member scratch_ is destroyed, so it is gone when its
    // output folder is removed.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool background_run::wait(double seconds, run_result *result, int *signal_number)
{
    if (signal_number)
        *signal_number = 0;
    // After a failed fork or an earlier wait() there is no child, and *result is left as it was.
    if (pid_ <= 0)
        return false;
    int status = 0;
    bool ended = false;
    if (seconds <= 0) {
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ended = true;
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            // WNOHANG returns 0 while the child runs, so its end is noticed within about 10 ms.
            const pid_t got = waitpid(pid_, &status, WNOHANG);
            if (got == pid_)
                ended = true;
            else
                usleep(10 * 1000);
        }
        // The killed child is still reaped, but ended stays false: the status becomes -1 and the
        // signal number stays 0, while the output written so far is still handed over.
        if (!ended) {
            ::kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    pid_ = -1;
    if (result) {
        result->status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        int fo = ::open((scratch_->path + "/out").c_str(), O_RDONLY);
        int fe = ::open((scratch_->path + "/err").c_str(), O_RDONLY);
        if (fo >= 0) {
            result->out = drain(fo);
            ::close(fo);
        }
        if (fe >= 0) {
            result->err = drain(fe);
            ::close(fe);
        }
    }
    if (signal_number && ended && WIFSIGNALED(status))
        *signal_number = WTERMSIG(status);
    return ended;
}

time_limit::time_limit(unsigned seconds)
{
    // A process has one alarm, so a nested limit replaces the outer one, and leaving the inner
    // scope cancels both.
    alarm(seconds);
}

time_limit::~time_limit()
{
    alarm(0);
}

int in_child(const std::function<int()> &body, bool unprivileged, int seconds)
{
    // Text still buffered at the fork would be written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        alarm(static_cast<unsigned>(seconds));
        // The order matters: once setuid has given up root, the group calls would be refused. 126
        // marks a child that could not change its user.
        if (unprivileged && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        const int status = body();
        std::fflush(nullptr);
        // The parent sees the low 8 bits only, so a body that returns 256 looks like 0.
        _exit(status);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_text(const std::string &command)
{
    std::string out;
    if (std::FILE *p = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

} // namespace testfs
