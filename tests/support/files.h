// File helpers shared by the tests: scratch folders, whole-file reads and writes, running programs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testfs {

// A fresh, empty folder under the system's temporary folder, named after the test, that is removed with
// everything in it when the object goes out of scope, also when the test fails.
struct scoped_dir {
    explicit scoped_dir(const std::string &tag);
    ~scoped_dir();
    scoped_dir(const scoped_dir &) = delete;
    scoped_dir &operator=(const scoped_dir &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
    std::string path;
};

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);
bool write_text(const std::string &path, const std::string &text);
std::vector<uint8_t> read_file(const std::string &path);
std::string read_text(const std::string &path);
bool exists(const std::string &path);

// The text split at each newline, without the newlines; a last line without one counts too.
std::vector<std::string> lines_of(const std::string &text);

struct run_result {
    int status; // exit status, or -1 when the program did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

// Runs a shell command and gives its standard output without the final line breaks.
std::string shell_text(const std::string &command);

// Runs a program with the given arguments (no shell), optionally feeding standard input. With `seconds` above 0
// the program is killed after that long (its status is then -1), so that a program that would wait forever (on
// a FIFO, say) cannot hang the test.
run_result run(const std::string &program, const std::vector<std::string> &args,
               const std::string &input = std::string(), int seconds = 0);

// Ends this test program with SIGALRM unless the scope is left within `seconds`: a call that would wait forever
// (opening a FIFO, say) fails the test quickly instead of hanging it.
struct time_limit {
    explicit time_limit(unsigned seconds);
    ~time_limit();
    time_limit(const time_limit &) = delete;
    time_limit &operator=(const time_limit &) = delete;
};

// Runs `body` in a child process and gives the status it returns; -1 when the child was ended by a signal, or
// did not end within `seconds`. With `unprivileged`, a child of a process running as root runs as the user
// "nobody" (uid and gid 65534), for whom files of mode 0600 cannot be read even where root could.
int in_child(const std::function<int()> &body, bool unprivileged = false, int seconds = 20);

// A program started like run() that goes on beside the test, which can signal it and wait for its end with a
// deadline. The program is killed when the object goes before it ended.
class background_run {
public:
    background_run(const std::string &program, const std::vector<std::string> &args,
                   const std::string &input = std::string());
    ~background_run();
    background_run(const background_run &) = delete;
    background_run &operator=(const background_run &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Waits until the program ends, for at most `seconds` (0: for as long as it takes). True when it ended:
    // `result` then holds its status and output and `signal_number` the signal that ended it, or 0. False
    // when the time ran out: the program is killed and the test should fail.
    bool wait(double seconds, run_result *result, int *signal_number = nullptr);

private:
    std::unique_ptr<scoped_dir> scratch_;
    pid_t pid_ = -1;
};

} // namespace testfs
