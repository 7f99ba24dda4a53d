/*
 * Tests how list text is split, and how a list is checked against real files in a temporary
 * directory. The splitting needs no files; the other tests write their files and the list first,
 * then compare the entries or the exact message that comes back.
 */
#include "transfer/protocol/upload_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// "a\r\r\n" must keep one CR, since only the one before the LF belongs to the line end. "a b"
// shows that a space does not split a name.
TEST(UploadList, LineEndsAndEmptyLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  for (const Case& c : {Case{"", {}}, Case{"\r\n\n\r\n", {}}, Case{"a\r\nb\nc", {"a", "b", "c"}},
                        Case{"a\r\r\n", {"a\r"}}, Case{"\n\na b\r\n", {"a b"}}}) {
    EXPECT_EQ(list_lines(c.text), c.lines) << c.text;
  }
}

// Gives each test a fresh directory, removed with all it holds afterwards. The list is written
// there too, as upload.lst, so a test must not use that name for a file of its own.
class ListFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/upload-list-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void put(const std::string& name, const std::string& data) {
    // Makes the folders on the way first, as an ofstream does not create them for a name such as
    // sub/b.bin.
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
    std::ofstream(dir + "/" + name, std::ios::binary) << data;
  }
  bool read(const std::string& text, bool unique, std::vector<Outgoing>& files,
            std::string& message) {
    put("upload.lst", text);
    return read_upload_list(dir + "/upload.lst", unique, files, message);
  }
  std::string dir;
};

TEST_F(ListFiles, NamesSizesAndBackslashes) {
  put("a.txt", "aaa");
  put("sub/b.bin", "bb");
  std::vector<Outgoing> files;
  std::string message;
  // One list mixes CR LF, LF and a last line with no end, and names b.bin with backslashes. The
  // repeated a.txt has to pass even though unique names are asked for, because its path is the
  // same.
  ASSERT_TRUE(
      read(dir + "/a.txt\r\n" + dir + "\\sub\\b.bin\n" + dir + "/a.txt", true, files, message))
      << message;
  ASSERT_EQ(files.size(), 3u);  // listed twice: sent twice
  EXPECT_EQ(files[0].name, "a.txt");
  EXPECT_EQ(files[0].size, 3u);
  EXPECT_EQ(files[1].path, dir + "/sub/b.bin");
  EXPECT_EQ(files[1].name, "b.bin");
}

// The same list is read twice, and only the flag decides: refused with unique names, accepted
// without. Both paths must appear in the message in the order of the list.
TEST_F(ListFiles, OneBaseNameForTwoFilesIsRefusedForBatchesOnly) {
  put("a.txt", "1");
  put("sub/a.txt", "2");
  std::vector<Outgoing> files;
  std::string message;
  const std::string text = dir + "/a.txt\r\n" + dir + "/sub/a.txt\r\n";
  EXPECT_FALSE(read(text, true, files, message));
  EXPECT_EQ(message, "listed files " + dir + "/a.txt and " + dir +
                         "/sub/a.txt share the name a.txt; the receiver would keep only one "
                         "(nothing sent)");
  EXPECT_TRUE(read(text, false, files, message)) << message;
  // The same file by two spellings is no conflict.
  EXPECT_TRUE(read(dir + "/a.txt\r\n" + dir + "/sub/../a.txt\r\n", true, files, message))
      << message;
}

// Each list holds one unusable line. In the first case it follows a usable one, so a good start
// must not let the list through.
TEST_F(ListFiles, TheFirstUnusableLineIsNamed) {
  put("a.txt", "1");
  std::filesystem::create_directory(dir + "/folder");
  struct Case {
    std::string text;
    std::string message;
  };
  for (const Case& c : {Case{dir + "/a.txt\n" + dir + "/none\n",
                             "listed file not found: " + dir + "/none (nothing sent)"},
                        Case{dir + "/folder\n", "listed file is not a regular file: " + dir +
                                                    "/folder (nothing sent)"}}) {
    std::vector<Outgoing> files;
    std::string message;
    EXPECT_FALSE(read(c.text, true, files, message));
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
