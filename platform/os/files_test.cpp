#include "platform/os/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/process.h"
#include "tests/support/errno_of.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/permissions.h"
#include "tests/support/temp_folder_test.h"

namespace quillory::os {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended (until the system hands it out again).
pid_t ended_process_id() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

class FilesTest : public TempFolderTest {
 protected:

  std::string read(const fs::path& p) {
    OsResult<std::string> text = read_file(p);
    EXPECT_EQ(errno_of(text), 0) << p;
    return text.value_or("");
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(FilesTest, PathExistsFollowsLinksAndRefusesNul) {
  const fs::path file = dir_ / "a.mdx";
  ASSERT_EQ(errno_of(write_file(file, "x")), 0);
  fs::create_symlink(file, dir_ / "link.mdx");
  fs::create_symlink(dir_ / "gone", dir_ / "dangling.mdx");
  EXPECT_TRUE(path_exists(file.native()));
  EXPECT_TRUE(path_exists(dir_.native()));  // a folder counts
  EXPECT_TRUE(path_exists((dir_ / "link.mdx").native()));
  EXPECT_FALSE(path_exists((dir_ / "dangling.mdx").native()));
  EXPECT_FALSE(path_exists((dir_ / "missing.mdx").native()));
  // Cut at the NUL the name would be the existing file.
  EXPECT_FALSE(path_exists(file.native() + std::string("\0.tail", 6)));
  EXPECT_FALSE(path_exists(""));
}

TEST_F(FilesTest, WriteAppendRead) {
  fs::path p = dir_ / "a.txt";
  EXPECT_EQ(errno_of(append_file(p, "one\n")), 0);  // creates
  EXPECT_EQ(errno_of(append_file(p, "two\n")), 0);
  EXPECT_EQ(read(p), "one\ntwo\n");
  EXPECT_EQ(errno_of(write_file(p, "")), 0);  // truncates
  EXPECT_EQ(read(p), "");
  std::string binary("\0\xff\n", 3);
  EXPECT_EQ(errno_of(write_file(p, binary)), 0);
  EXPECT_EQ(read(p), binary);
}

TEST_F(FilesTest, ReadFailuresCarryErrno) {
  EXPECT_EQ(errno_of(read_file(dir_ / "missing")), ENOENT);
  EXPECT_EQ(errno_of(read_file(dir_)), EISDIR);
  EXPECT_EQ(error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(read_file(dir_ / "missing").error().text(), "No such file or directory");
}

TEST_F(FilesTest, OnlyRegularFilesAreReadAndAFifoNeverBlocks) {
  alarm(60);  // a read that waits for a FIFO's writer ends the test instead of hanging it
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir_ / "link-to-fifo");
  ASSERT_EQ(errno_of(write_file(dir_ / "file", "x")), 0);
  struct Case {
    fs::path path;
    FileKind kind;
    int read_error;
  } cases[] = {
      {dir_ / "file", FileKind::kRegular, 0},
      {dir_ / "missing", FileKind::kMissing, ENOENT},
      {dir_ / "file" / "below", FileKind::kMissing, ENOTDIR},
      {dir_, FileKind::kDirectory, EISDIR},
      {fifo, FileKind::kFifo, EINVAL},
      {dir_ / "link-to-fifo", FileKind::kFifo, EINVAL},
      {"/dev/zero", FileKind::kDevice, EINVAL},  // would read for ever
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_kind(c.path), c.kind) << c.path;
    const OsResult<std::string> read = read_file(c.path);
    EXPECT_EQ(errno_of(read), c.read_error) << c.path;
    if (read) {
      EXPECT_EQ(*read, "x") << c.path;
    }
  }
  alarm(0);
}

TEST_F(FilesTest, StatusTellsKindSizeTimeOfChangeAndWhichFile) {
  const fs::path file = dir_ / "a.mdx";
  ASSERT_EQ(errno_of(write_file(file, "12345")), 0);
  const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  fs::create_symlink(file, dir_ / "link.mdx");
  // The change time is the system's own: when the times were set, after the file was written.
  const FileStatus status = file_status(file).value_or(FileStatus{});
  EXPECT_GT(status.changed_nanoseconds, 1'700'000'000'123'456'789u);
  struct stat info;
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  const FileStatus expected{FileKind::kRegular, 5, 1'700'000'000'123, status.changed_nanoseconds,
                            1'700'000'000'123'456'789, static_cast<uint64_t>(info.st_dev),
                            static_cast<uint64_t>(info.st_ino)};
  EXPECT_EQ(status, expected);
  EXPECT_EQ(file_status(dir_ / "link.mdx").value_or(FileStatus{}), expected);  // links followed
  EXPECT_EQ(file_status(dir_).value_or(FileStatus{}).kind, FileKind::kDirectory);
  EXPECT_EQ(errno_of(file_status(dir_ / "missing")), ENOENT);
}

TEST_F(FilesTest, InputFileReadsByOffsetWithoutMovingAndStopsAtTheEnd) {
  const fs::path p = dir_ / "data";
  ASSERT_EQ(errno_of(write_file(p, "0123456789")), 0);
  OsResult<InputFile> file = InputFile::open(p);
  ASSERT_EQ(errno_of(file), 0);
  EXPECT_EQ(file->status().kind, FileKind::kRegular);
  EXPECT_EQ(file->status().size, 10u);
  char buffer[8] = {};
  auto read = [&](uint64_t offset, size_t n) {
    OsResult<size_t> got = file->read_at(offset, buffer, n);
    return got ? std::string(buffer, *got) : "error " + std::to_string(got.error().errnum);
  };
  EXPECT_EQ(read(6, 3), "678");
  EXPECT_EQ(read(2, 3), "234");  // back again: offsets, not a position
  EXPECT_EQ(read(8, 8), "89");
  EXPECT_EQ(read(10, 4), "");
  EXPECT_EQ(read(1'000, 4), "");

  // The file stays readable by offset when it is moved, and the one moved from holds nothing.
  InputFile moved = std::move(file).value();
  EXPECT_FALSE(file->is_open());
  ASSERT_TRUE(moved.is_open());
  OsResult<size_t> got = moved.read_at(0, buffer, 2);
  EXPECT_EQ(got.value_or(0), 2u);

  EXPECT_EQ(errno_of(InputFile::open(dir_ / "missing")), ENOENT);
  OsResult<InputFile> folder = InputFile::open(dir_);  // opens; its reads fail
  ASSERT_EQ(errno_of(folder), 0);
  EXPECT_EQ(folder->status().kind, FileKind::kDirectory);
  EXPECT_EQ(errno_of(folder->read_at(0, buffer, 1)), EISDIR);
}

TEST_F(FilesTest, InputFileReadsAPipeWhereItStands) {
  alarm(60);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abcdef", 6), 6);
  close(fds[1]);
  // The pipe opened again through its descriptor, as a path to it would open it.
  OsResult<InputFile> pipe_file = InputFile::open("/proc/self/fd/" + std::to_string(fds[0]));
  close(fds[0]);
  ASSERT_EQ(errno_of(pipe_file), 0);
  EXPECT_EQ(pipe_file->status().kind, FileKind::kFifo);
  char buffer[4] = {};
  OsResult<size_t> first = pipe_file->read_at(0, buffer, 3);
  ASSERT_EQ(first.value_or(0), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  OsResult<size_t> next = pipe_file->read_at(3, buffer, 3);  // where the first read ended
  ASSERT_EQ(next.value_or(0), 3u);
  EXPECT_EQ(std::string(buffer, 3), "def");
  EXPECT_EQ(errno_of(pipe_file->read_at(0, buffer, 3)), ESPIPE);  // a pipe cannot go back
  alarm(0);
}

TEST_F(FilesTest, ReplaceKeepsModeAndLeavesNoTemporaryFile) {
  fs::path p = dir_ / "config.json";
  EXPECT_EQ(errno_of(replace_file_atomically(p, "first")), 0);  // no old file: created
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  EXPECT_EQ(errno_of(replace_file_atomically(p, "second")), 0);
  EXPECT_EQ(read(p), "second");
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
}

TEST_F(FilesTest, ReplaceThroughSymlinkKeepsTheLink) {
  fs::path real = dir_ / "real.json";
  fs::path link = dir_ / "link.json";
  ASSERT_EQ(errno_of(write_file(real, "old")), 0);
  fs::create_symlink(real, link);
  EXPECT_EQ(errno_of(replace_file_atomically(link, "new")), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(real), "new");
}

TEST_F(FilesTest, FailedReplaceLeavesTargetUntouched) {
  // A folder in the file's place, and a "folder" that is a regular file (root ignores modes).
  fs::path folder = dir_ / "taken";
  fs::create_directory(folder);
  EXPECT_EQ(errno_of(replace_file_atomically(folder, "x")), EISDIR);
  EXPECT_TRUE(fs::is_directory(folder));

  fs::path plain = dir_ / "plain";
  ASSERT_EQ(errno_of(write_file(plain, "keep")), 0);
  EXPECT_EQ(errno_of(replace_file_atomically(plain / "config.json", "x")), ENOTDIR);
  EXPECT_EQ(read(plain), "keep");
  EXPECT_EQ(names(), (std::vector<std::string>{"plain", "taken"}));
}

TEST_F(FilesTest, WhatIsNotARegularFileIsNeverReplaced) {
  alarm(60);
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir_ / "link");  // as a link to a device would be
  EXPECT_EQ(errno_of(replace_file_atomically(fifo, "x")), EINVAL);
  EXPECT_EQ(errno_of(replace_file_atomically(dir_ / "link", "x")), EINVAL);
  EXPECT_EQ(file_kind(fifo), FileKind::kFifo);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(names(), (std::vector<std::string>{"fifo", "link"}));
  alarm(0);
}

TEST_F(FilesTest, WriteNewNeverReplacesAnything) {
  const fs::path p = dir_ / "copy";
  EXPECT_EQ(errno_of(write_new_file_atomically(p, "first")), 0);
  EXPECT_EQ(errno_of(write_new_file_atomically(p, "second")), EEXIST);
  EXPECT_EQ(read(p), "first");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");  // a name taken by a link to nothing
  EXPECT_EQ(errno_of(write_new_file_atomically(dir_ / "dangling", "x")), EEXIST);
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(errno_of(write_new_file_atomically(dir_ / "missing" / "copy", "x")), ENOENT);
  EXPECT_EQ(names(), (std::vector<std::string>{"copy", "dangling"}));

  ASSERT_EQ(errno_of(write_file(dir_ / "a", "a")), 0);
  EXPECT_EQ(errno_of(rename_without_replacing(dir_ / "a", p)), EEXIST);
  EXPECT_EQ(errno_of(rename_without_replacing(dir_ / "a", dir_ / "b")), 0);
  EXPECT_EQ(read(dir_ / "b"), "a");
  EXPECT_EQ(read(p), "first");
}

TEST_F(FilesTest, ARegularFileItselfAndItsRemovalLeaveLinksTargetsAlone) {
  const fs::path file = dir_ / "a";
  ASSERT_EQ(errno_of(write_file(file, "a")), 0);
  fs::create_symlink(file, dir_ / "link");
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  fs::create_directory(dir_ / "folder");
  EXPECT_TRUE(is_regular_file_itself(file));
  for (const char* name : {"link", "dangling", "folder", "missing"}) {
    EXPECT_FALSE(is_regular_file_itself(dir_ / name)) << name;
  }

  EXPECT_EQ(errno_of(remove_file(dir_ / "link")), 0);  // the link goes, its target stays
  EXPECT_EQ(read(file), "a");
  EXPECT_EQ(errno_of(remove_file(dir_ / "dangling")), 0);
  EXPECT_EQ(errno_of(remove_file(dir_ / "folder")), EISDIR);
  EXPECT_EQ(errno_of(remove_file(dir_ / "missing")), ENOENT);
  EXPECT_EQ(errno_of(remove_file(file)), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"folder"}));
}

TEST_F(FilesTest, StaleTemporaryFilesOfEndedProcessesAreRemoved) {
  const std::string dead = std::to_string(ended_process_id());
  const std::string mine = std::to_string(process_id());
  const std::vector<std::string> stale = {
      ".config.json.tmp-" + dead + "-0",
      ".config.json.20240305-070809.bak.tmp-" + dead + "-3",  // a copy's writer
      ".config.json.tmp-" + mine + "-7",  // only an earlier process can have left one with our id
  };
  const std::vector<std::string> kept = {
      ".config.json.tmp-1-0",       // its process runs: a save in progress
      ".other.json.tmp-" + dead + "-0",
      ".config.json.tmp-x-1",
      ".config.json.tmp-" + dead,
      "config.json",
  };
  for (const std::string& name : stale) ASSERT_EQ(errno_of(write_file(dir_ / name, "partial")), 0);
  for (const std::string& name : kept) ASSERT_EQ(errno_of(write_file(dir_ / name, "keep")), 0);
  fs::create_directory(dir_ / (".config.json.tmp-" + dead + "-9"));  // not a file: left alone

  EXPECT_EQ(remove_stale_temporary_files(dir_, "config.json"), stale.size());
  std::vector<std::string> expected = kept;
  expected.push_back(".config.json.tmp-" + dead + "-9");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(remove_stale_temporary_files(dir_ / "missing", "config.json"), 0u);
}

TEST_F(FilesTest, ReadOnlyFileIsNotReplaced) {
  fs::path p = dir_ / "config.json";
  ASSERT_EQ(errno_of(write_file(p, "old")), 0);
  ASSERT_EQ(chmod(p.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);  // only the file's own mode stands in the way
  // Root may write any file, so the replace runs in a child as an ordinary user.
  EXPECT_EXIT(
      {
        become_ordinary_user();
        _exit(errno_of(replace_file_atomically(p, "new")));
      },
      testing::ExitedWithCode(EACCES), "");
  EXPECT_EQ(read(p), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
}

TEST_F(FilesTest, FullDiskMidWriteKeepsOldContent) {
  fs::path p = dir_ / "config.json";
  std::string old_text(100, 'o');
  ASSERT_EQ(errno_of(replace_file_atomically(p, old_text)), 0);

  // A file-size limit stands in for a full disk: the write fails part-way (EFBIG).
  int status = 0;
  {
    FileSizeLimit full_disk(10);
    ASSERT_TRUE(full_disk.active());
    status = errno_of(replace_file_atomically(p, std::string(1000, 'n')));
  }

  EXPECT_EQ(status, EFBIG);
  EXPECT_EQ(read(p), old_text);
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace quillory::os
