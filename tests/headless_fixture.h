// End-to-end tests of pondrel-headless: a scratch folder with a firmware folder in it, and the
// built program run with that firmware.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "test_headless_firmware.h"

inline const std::string headless_program = PONDREL_HEADLESS_PATH;

struct HeadlessFixture : ::testing::Test {
    // Optional because the folder's name comes from the running test, which is known in SetUp. Its
    // removal takes bios with it.
    std::optional<testfs::scoped_dir> scratch;
    std::string dir;
    std::string bios;

    void SetUp() override
    {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        scratch.emplace(std::string(info->test_suite_name()) + "-" + info->name());
        dir = scratch->path;
        bios = dir + "/bios";
        std::filesystem::create_directories(bios);
    }

    void firmware(const std::vector<uint8_t> &internal)
    {
        // A fatal assertion returns from this helper alone, so the calling test goes on unless it
        // checks for the failure itself.
        ASSERT_EQ(internal.size(), 4096u) << "assembly failed";
        ASSERT_TRUE(hlfw::write_firmware(bios, internal));
    }

    testfs::run_result run(std::vector<std::string> args)
    {
        // The option goes ahead of the test's own arguments: run({"x"}) starts the program with
        // --bios, the folder, then x.
        args.insert(args.begin(), {"--bios", bios});
        return testfs::run(headless_program, args);
    }
};
