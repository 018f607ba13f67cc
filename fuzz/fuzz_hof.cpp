// Fuzzes the Hall of Fame with hand-edited logs and the score tables that cartridges send. The input: a flag
// byte and the upload time at its end, then, from its start, the log as it stands before the upload (ended by a
// backslash and another character; "\\" is one backslash; missing when the flag says so), then the 640-byte
// table (short tables are padded with zeros). It checks that
//   - the log is only ever appended to, and every appended row reads back as a row of its own;
//   - saving the same table twice changes nothing: the second save appends no row and leaves the log and
//     both pages as they were.
#include <fuzzer/FuzzedDataProvider.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/hof.h"

namespace {

std::string prefix, log_path, text_path, html_path;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_hof: %s\n", what);
        std::abort();
    }
}

bool get_file(const std::string &path, std::string *text)
{
    text->clear();
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text->append(buf, n);
    std::fclose(f);
    return true;
}

int rows_in_log()
{
    int count = 0;
    std::free(hof_read_log(log_path.c_str(), &count));
    return count;
}

// The rows of a log as the next save leaves its old part (a last line without its line feed is read only once
// that save has ended it); the log then holds `text` as it is.
int rows_once_ended(const std::string &text)
{
    const bool open = !text.empty() && text.back() != '\n';
    std::FILE *f = std::fopen(log_path.c_str(), "wb");
    check(f != nullptr, "cannot write the log");
    std::fwrite(text.data(), 1, text.size(), f);
    if (open)
        std::fputc('\n', f);
    std::fclose(f);
    const int rows = rows_in_log();
    if (open)
        check(truncate(log_path.c_str(), static_cast<off_t>(text.size())) == 0, "cannot write the log");
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The pages are replaced whole at every save: a memory-backed folder keeps the fuzzer on the work itself.
    const char *tmp = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string pattern = std::string(tmp) + "/fuzz_hof.XXXXXX";
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    check(mkdtemp(dir.data()) != nullptr, "cannot make a scratch folder");
    prefix = std::string(dir.data()) + "/";
    char tsv[HOF_PATH_SIZE], txt[HOF_PATH_SIZE], html[HOF_PATH_SIZE];
    check(hof_paths(prefix.c_str(), tsv, txt, html, HOF_PATH_SIZE) == 0, "the scratch folder's name is too long");
    log_path = tsv;
    text_path = txt;
    html_path = html;
    std::atexit([] {
        for (const std::string &f : {log_path, text_path, html_path})
            unlink(f.c_str());
        rmdir(prefix.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    uint8_t flags = in.ConsumeIntegral<uint8_t>();
    // Seconds since 1970, up to the year 2106: every time a clock can give, and "unknown" only where the
    // library gives up.
    int64_t when = in.ConsumeIntegral<uint32_t>();
    std::string old_log = in.ConsumeRandomLengthString(1 << 16);
    std::vector<uint8_t> table = in.ConsumeBytes<uint8_t>(HOF_TABLE_SIZE);
    table.resize(HOF_TABLE_SIZE, 0);

    bool log_exists = flags & 1;
    unlink(text_path.c_str());
    unlink(html_path.c_str());
    if (!log_exists)
        unlink(log_path.c_str());
    int rows_before = log_exists ? rows_once_ended(old_log) : 0;

    int appended = hof_save_table(prefix.c_str(), table.data(), when);
    check(appended >= 0 && appended <= HOF_RECORD_COUNT, "a save failed or appended too many rows");
    std::string log_once, text_once, html_once;
    check(get_file(log_path, &log_once), "no log after a save");
    check(get_file(text_path, &text_once) && get_file(html_path, &html_once), "a page is missing after a save");
    if (log_exists)
        check(log_once.compare(0, old_log.size(), old_log) == 0, "the log's old bytes changed");
    check(rows_in_log() == rows_before + appended, "an appended row does not read back as a row of its own");

    check(hof_save_table(prefix.c_str(), table.data(), when) == 0, "saving the same table again appended rows");
    std::string log_twice, text_twice, html_twice;
    check(get_file(log_path, &log_twice) && log_twice == log_once, "saving the same table again changed the log");
    check(get_file(text_path, &text_twice) && text_twice == text_once,
          "saving the same table again changed the text page");
    check(get_file(html_path, &html_twice) && html_twice == html_once,
          "saving the same table again changed the HTML page");
    return 0;
}
