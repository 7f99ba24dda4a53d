#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// A fresh directory under TMPDIR (or /tmp) for one test, removed with all it holds after it.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base ? base : "/tmp") + "/korveld.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
      // A fixture's own SetUp goes on after this failure: its paths then lie under a folder
      // that does not exist, so that nothing it writes lands in the root folder instead.
      dir_ = "/nonexistent-korveld-test-folder";
      FAIL() << "no temporary folder in " << templ << ": " << std::strerror(errno);
    }
    dir_ = templ;
  }

  void TearDown() override {
    if (entered_) {
      ASSERT_EQ(::chdir(previous_.c_str()), 0);
    }
    if (!dir_.empty()) {
      ::nftw(dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Makes the temporary directory the current one until the test ends.
  void enter() {
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    previous_ = cwd;
    std::free(cwd);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    entered_ = true;
  }

  void write_file(const std::string& name, const std::string& content, mode_t mode = 0644) {
    std::string p = path(name);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr) << p;
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  }

  std::string read_file(const std::string& name) const {
    std::string p = path(name);
    std::string content;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) return "<missing>";
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
    std::fclose(f);
    return content;
  }

  std::string dir_;

 private:
  static int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
    return ::remove(p);
  }

  std::string previous_;
  bool entered_ = false;
};
