// Reading and writing files that anybody may have put in place: what the platform layer opens, what it refuses at
// once, and how it reads lines with a cap.
#include "platform/file_read.h"
#include "platform/file_replace.h"
#include "platform/file_write.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileLayer : ::testing::Test {
    testfs::scoped_dir dir{"file-layer"};
};

TEST_F(FileLayer, OnlyRegularFilesOpenAndNothingWaits)
{
    const std::string file = dir / "file", folder = dir / "folder", fifo = dir / "fifo", link = dir / "link";
    ASSERT_TRUE(testfs::write_text(file, "text"));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    const struct {
        std::string path;
        file_status status;
    } rows[] = {{file, FILE_OK},           {link, FILE_OK},         {folder, FILE_NOT_REGULAR},
                {fifo, FILE_NOT_REGULAR}, {dir / "none", FILE_MISSING}};
    testfs::time_limit limit(20);
    for (const auto &row : rows) {
        file_error error;
        std::FILE *f = file_open_read(row.path.c_str(), &error);
        EXPECT_EQ(f != nullptr, row.status == FILE_OK) << row.path;
        EXPECT_EQ(error.status, row.status) << row.path << ": " << error.reason;
        if (f)
            std::fclose(f);
    }
    // A file the user may not read is there, not missing (root reads anything: the case runs as another user).
    ASSERT_EQ(chmod(file.c_str(), geteuid() == 0 ? 0600 : 0), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    EXPECT_EQ(testfs::in_child(
                  [&] {
                      file_error error;
                      return !file_open_read(file.c_str(), &error) && error.status == FILE_UNREADABLE ? 0 : 1;
                  },
                  true),
              0);
}

TEST_F(FileLayer, LinesHaveACapAndALongerLineIsSkippedWhole)
{
    const std::string path = dir / "lines";
    ASSERT_TRUE(testfs::write_text(path, "1234567\n12345678\nab\n" + std::string("x\0y", 3) + "\n" +
                                             std::string(10000, 'z') + "\nlast"));
    std::FILE *f = file_open_read(path.c_str(), nullptr);
    ASSERT_NE(f, nullptr);
    char line[8];
    int ended = -1;
    EXPECT_EQ(file_read_line(f, line, sizeof line, &ended), 7); // as long as the buffer holds
    EXPECT_STREQ(line, "1234567");
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(file_read_line(f, line, sizeof line, &ended), FILE_LINE_TOO_LONG);
    EXPECT_EQ(file_read_line(f, line, sizeof line, &ended), 2);
    EXPECT_STREQ(line, "ab");
    EXPECT_EQ(file_read_line(f, line, sizeof line, &ended), 3); // a NUL byte does not hide the line's end
    EXPECT_EQ(file_read_line(f, line, sizeof line, &ended), FILE_LINE_TOO_LONG);
    EXPECT_EQ(file_read_line(f, line, sizeof line, &ended), 4);
    EXPECT_STREQ(line, "last");
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(file_read_line(f, line, sizeof line, &ended), FILE_LINE_END);
    std::fclose(f);
}

// Appends go in whole or not at all; new files never open what is at their name.
TEST_F(FileLayer, AppendsAreWholeAndNewFilesNeverOpenWhatIsThere)
{
    const std::string log = dir / "log", victim = dir / "victim", link = dir / "link";
    ASSERT_TRUE(testfs::write_text(log, "old\n"));
    ASSERT_TRUE(testfs::write_text(victim, "keep"));
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    char reason[160];
    EXPECT_EQ(file_append_whole(log.c_str(), "new\n", 4, reason, sizeof reason), 0) << reason;
    EXPECT_EQ(testfs::read_text(log), "old\nnew\n");
    EXPECT_EQ(file_append_whole(link.c_str(), "x", 1, reason, sizeof reason), -1);
    const int status = testfs::in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string big(4096, 'b');
        return file_append_whole(log.c_str(), big.data(), big.size(), nullptr, 0) == -1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testfs::read_text(log), "old\nnew\n");

    int taken = 0;
    EXPECT_EQ(file_create_new(link.c_str(), &taken), nullptr);
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(file_create_output(link.c_str(), nullptr, 0), nullptr);
    EXPECT_EQ(testfs::read_text(victim), "keep");
}

// A replacement keeps the old file's mode; a link is replaced where it leads when asked for its target.
TEST_F(FileLayer, ReplacementsKeepTheModeAndFindALinksTarget)
{
    const std::string path = dir / "a.cfg";
    ASSERT_TRUE(testfs::write_text(path, "old"));
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    char msg[512];
    ASSERT_EQ(file_replace_all(path.c_str(), "new", 3, msg, sizeof msg), 0) << msg;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    const std::string link = dir / "link.cfg";
    ASSERT_EQ(symlink("a.cfg", link.c_str()), 0);
    char target[4096];
    ASSERT_EQ(file_replace_target(link.c_str(), target, sizeof target), 0);
    char real[4096];
    ASSERT_NE(realpath(path.c_str(), real), nullptr);
    EXPECT_STREQ(target, real);
    ASSERT_EQ(file_replace_target(path.c_str(), target, sizeof target), 0);
    EXPECT_EQ(std::string(target), path);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    EXPECT_EQ(file_replace_target((dir / "dangling").c_str(), target, sizeof target), -1);
}

} // namespace
