#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

// A fresh folder under the system's temporary folder for one test, removed with all it holds
// after it; the test runs with it as the current folder. Names are UTF-8.
class Win32TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, base), 0u);
    for (unsigned n = GetCurrentProcessId();; ++n) {
      dir_ = std::filesystem::path(base) / (L"korveld." + std::to_wstring(n));
      if (CreateDirectoryW(dir_.c_str(), nullptr)) break;
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }

  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ignored)) {
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(dir_, ignored);
  }

  static std::filesystem::path name(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
  }
  std::filesystem::path path(const std::string& utf8) const { return dir_ / name(utf8); }
  // The folder as the program writes paths: UTF-8 with backslashes.
  std::string dir_text() const {
    const std::u8string text = dir_.u8string();
    return std::string(text.begin(), text.end());
  }

  void write_file(const std::string& file, const std::string& content) {
    std::ofstream out(path(file), std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good()) << file;
  }
  std::string read_file(const std::string& file) const {
    std::ifstream in(path(file), std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;

 private:
  std::filesystem::path previous_;
};
