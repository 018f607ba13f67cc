// File helpers shared by the tests: scratch folders, whole-file reads and writes, running programs.
#pragma once

#include <cstdint>
#include <string>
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

// Runs a program with the given arguments (no shell), optionally feeding standard input.
run_result run(const std::string &program, const std::vector<std::string> &args,
               const std::string &input = std::string());

} // namespace testfs
