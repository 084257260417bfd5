#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "FFLoad.h"
#include "SyncCall.h"

void LoadSystemLibraries() {
  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(std::string());
  ASSERT_TRUE(loader.LoadLibs(AllLibraries)) << loader.LastError();
}

std::string FixturePath(const std::string& name) { return std::string(FIXTURE_DIR) + "/" + name; }

std::string ScratchFolder(const std::string& tag) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  for (char& c : name)
    if (c == '/') c = '_';
  const std::filesystem::path folder = std::filesystem::path(TEST_BINARY_DIR) / "scratch" / (name + tag);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return WaitWhileProcessing(done, static_cast<int>(timeout.count()));
}

AVFormatInputPtr OpenMedia(const std::string& path) {
  AVFormatContext* raw = nullptr;
  const int ret = lav::avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  AVFormatInputPtr input(raw);
  EXPECT_GE(ret, 0) << path;
  if (ret < 0) return nullptr;
  EXPECT_GE(lav::avformat_find_stream_info(input.get(), nullptr), 0) << path;
  return input;
}

bool StatesItsLength(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (lav::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
  AVFormatInputPtr input(raw);
  return input->duration != AV_NOPTS_VALUE && input->duration > 0;
}
