// A folder of a test's own for the files it writes, and kumv-stats run in a
// folder, for the end-to-end tests of kumv-stats.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "process_runner.h"
#include "recording_builder.h"

namespace kumv::testing {

// A fresh folder per test, named after `prefix` and the test, removed after
// it; `path` names a file in it.
class FolderTest : public ::testing::Test {
 public:
  explicit FolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = prefix_ + test->test_suite_name() + '-' + test->name();
    std::replace(name.begin(), name.end(), '/', '-');
    // Another run of the same test at once (another build, another
    // checkout) has a folder of its own.
    name += '-' + std::to_string(std::random_device{}());
    dir_ = (std::filesystem::temp_directory_path() / name).string();
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(std::filesystem::create_directories(dir_));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const {
    return (std::filesystem::path(dir_) / name).string();
  }
  std::string write(const std::string& name, const RecordingBuilder& recording) const {
    recording.writeTo(path(name));
    return path(name);
  }
  std::string writeText(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }

  std::string dir_;

 private:
  std::string prefix_;
};

// kumv-stats run in `folder`, its inputs named as there.
inline RunResult runKumvStatsIn(const std::string& folder, const std::vector<std::string>& args) {
  RunOptions options = inDirectory(folder);
  options.binary = kumvStatsBinary();
  return runKumv(args, options);
}

}  // namespace kumv::testing
