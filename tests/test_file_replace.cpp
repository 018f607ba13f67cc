/*
 * Checks that file_replace_all either puts the complete new contents at a path or leaves the old
 * file as it was. The tests work in a scoped folder and judge the outcome by reading files back
 * and by looking for a leftover under the same name plus ".tmp". Failures are forced through an
 * injected fault, which is set outside the fixture and so has to be cleared before a later call
 * can be expected to succeed.
 */
#include "platform/file_replace.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileReplace : ::testing::Test {
    testfs::scoped_dir dir{"file-replace"};
    char msg[512] = {};
    // Runs even when a failed ASSERT ends the test body early, so an injected fault cannot reach
    // the next test.
    void TearDown() override { file_replace_inject_fault(FILE_FAULT_NONE); }
};

TEST_F(FileReplace, NewContentsReplaceTheOldWholeAndNoTemporaryFileStays)
{
    std::string path = dir / "a.cfg";
    ASSERT_TRUE(testfs::write_text(path, "old contents\n"));
    ASSERT_EQ(file_replace_all(path.c_str(), "new\n", 4, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(testfs::read_text(path), "new\n");
    EXPECT_FALSE(testfs::exists(path + ".tmp"));

    // A file that did not exist yet is created.
    std::string fresh = dir / "b.cfg";
    ASSERT_EQ(file_replace_all(fresh.c_str(), "x", 1, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(testfs::read_text(fresh), "x");
}

TEST_F(FileReplace, AFailureAtAnyStepLeavesTheOldFileWhole)
{
    const file_replace_fault faults[] = {FILE_FAULT_OPEN, FILE_FAULT_WRITE, FILE_FAULT_SYNC, FILE_FAULT_RENAME};
    for (file_replace_fault fault : faults) {
        std::string path = dir / "state.bin";
        ASSERT_TRUE(testfs::write_text(path, "the old file, whole"));
        file_replace_inject_fault(fault);
        EXPECT_EQ(file_replace_all(path.c_str(), "new", 3, msg, sizeof msg), -1) << fault;
        file_replace_inject_fault(FILE_FAULT_NONE);
        EXPECT_EQ(testfs::read_text(path), "the old file, whole") << fault;
        EXPECT_FALSE(testfs::exists(path + ".tmp")) << fault;
        // rfind with start 0 can match only at the very beginning, so a result of 0 means the
        // message starts with this text; whatever follows the path is left open.
        EXPECT_EQ(std::string(msg).rfind("cannot write " + path, 0), 0u) << msg;
    }
}

TEST_F(FileReplace, APlantedLinkAtTheTemporaryNameDoesNotRedirectTheWrite)
{
    std::string victim = dir / "victim", path = dir / "a.cfg";
    ASSERT_TRUE(testfs::write_text(victim, "keep me"));
    // If the write followed this link, "new" would land in the victim file instead of in a
    // temporary file.
    ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    ASSERT_EQ(file_replace_all(path.c_str(), "new", 3, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(testfs::read_text(victim), "keep me");
    EXPECT_EQ(testfs::read_text(path), "new");
}

TEST_F(FileReplace, OnlyRegularFilesAreReplaced)
{
    std::string folder = dir / "folder", fifo = dir / "fifo";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(file_replace_all(folder.c_str(), "x", 1, msg, sizeof msg), -1);
    EXPECT_EQ(file_replace_all(fifo.c_str(), "x", 1, msg, sizeof msg), -1);
    EXPECT_EQ(file_regular_or_missing(folder.c_str()), -1);
    EXPECT_EQ(file_regular_or_missing(fifo.c_str()), -1);
    // A missing path counts as acceptable, which fits file_replace_all creating files that did not
    // exist.
    EXPECT_EQ(file_regular_or_missing((dir / "none").c_str()), 0);
    // A regular file where a folder is expected blocks the path.
    std::string blocker = dir / "blocker";
    ASSERT_TRUE(testfs::write_text(blocker, ""));
    EXPECT_EQ(file_replace_all((blocker + "/x").c_str(), "x", 1, msg, sizeof msg), -1);
}

} // namespace
