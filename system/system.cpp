/*
 * Puts file searches, list files, line input, text output and child programs behind one object
 * whose state sits in Impl. Searches and lists are owned there; callers hold only a handle or a
 * plain pointer, which is looked up before use. Input and output go through the display or
 * straight to a descriptor, depending on whether a terminal is in play. Several calls return just
 * -1 or false and keep the reason for a separate query. Both exits run shutdown first, which gives
 * the terminal back before held error text is written.
 */
#include "system/system.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "console/display.h"
#include "system/dir_search.h"
#include "system/full_path.h"
#include "system/interactive.h"
#include "system/line_input.h"
#include "system/list_file.h"
#include "system/run.h"
#include "system/signals.h"
#include "system/text.h"
#include "system/write_all.h"

struct System::Impl {
  Impl(Display* d, int in, int out, int err)
      : display(d), in_fd(in), out_fd(out), err_fd(err), reader(in) {}

  // Borrowed, and may be null: each use checks for that first.
  Display* display;
  int in_fd;
  int out_fd;
  int err_fd;
  int text_fd = -1;  // where std_printf writes, when not to out_fd
  LineReader reader;
  // Open searches by handle. Handles are never reused, so a stale search block cannot reach
  // a search that another block holds.
  std::map<long, std::unique_ptr<DirSearch>> searches;
  // Starts at 1 because 0 in ff_reserved means that a block holds no search.
  long next_handle = 1;
  std::vector<std::unique_ptr<ListFile>> lists;
  std::vector<std::unique_ptr<ListFile>> closed;  // closed lists, still locked
  std::string held_errors;  // standard error text kept until the terminal is given back
  std::string why_not_run;
  std::string input_failure;
  System::SearchEnd search_end = System::SearchEnd::finished;
  int search_error = 0;

  // -1, after noting how the search ended.
  int ended(System::SearchEnd end, int error) {
    // An error of 0 turns any end into finished, so callers can pass read_failed without first
    // asking whether the search failed or merely ran out.
    search_end = error != 0 ? end : System::SearchEnd::finished;
    search_error = error;
    return -1;
  }

  // Compares addresses without following stream, so a null pointer or one to a list already closed
  // is simply refused.
  bool owns(ListFile* stream) const {
    for (const auto& list : lists) {
      if (list.get() == stream) return true;
    }
    return false;
  }
};

System::System(Display* display, int in_fd, int out_fd, int err_fd)
    : impl_(std::make_unique<Impl>(display, in_fd, out_fd, err_fd)) {}

// Closes what is still open; the display is left alone, since it may be gone by now.
System::~System() = default;

// The block must come in with ff_reserved at 0 or at a handle from an earlier search, which is
// dropped here. On failure it is left at 0, so a following find_next also gives -1.
int System::find_first(const char* pattern, ffblk* blk, int attrib, FindFields fields) {
  if (blk == nullptr) return -1;
  if (blk->ff_reserved != 0) {
    impl_->searches.erase(blk->ff_reserved);
    blk->ff_reserved = 0;
  }
  impl_->ended(SearchEnd::finished, 0);
  SearchPattern parts;
  if (pattern == nullptr || !split_pattern(pattern, parts)) return -1;
  // The lists this process has open are never offered: a pattern in the list's own folder
  // would otherwise send the half-written list itself.
  std::vector<FileId> lists;
  for (const auto& list : impl_->lists) {
    if (const std::optional<FileId> id = list->id()) lists.push_back(*id);
  }
  // Cleared so that an old error is not taken for this one. The EIO fallback keeps the error
  // nonzero; with 0, ended() would record a failed opening as finished.
  errno = 0;
  std::unique_ptr<DirSearch> search = DirSearch::open(parts, attrib, fields, std::move(lists));
  if (search == nullptr) return impl_->ended(SearchEnd::not_opened, errno != 0 ? errno : EIO);
  if (!search->next(*blk)) return impl_->ended(SearchEnd::read_failed, search->error());
  // Only a search that found something is stored; one with no first match is destroyed on return.
  long handle = impl_->next_handle++;
  impl_->searches.emplace(handle, std::move(search));
  blk->ff_reserved = handle;
  return 0;
}

int System::find_next(ffblk* blk) {
  impl_->ended(SearchEnd::finished, 0);
  if (blk == nullptr) return -1;
  auto found = impl_->searches.find(blk->ff_reserved);
  if (found == impl_->searches.end()) return -1;
  if (found->second->next(*blk)) return 0;
  return impl_->ended(SearchEnd::read_failed, found->second->error());
}

System::SearchEnd System::search_end(int* error) const {
  if (error != nullptr) *error = impl_->search_error;
  return impl_->search_end;
}

int System::open_searches() const {
  return static_cast<int>(impl_->searches.size());
}

// The pointer stays good while other lists are opened: a growing vector moves the owning pointers,
// not the ListFile objects.
ListFile* System::open_list(const char* name, std::string* why) {
  if (name == nullptr) return nullptr;
  std::unique_ptr<ListFile> list = ListFile::open(name, why);
  if (list == nullptr) return nullptr;
  impl_->lists.push_back(std::move(list));
  return impl_->lists.back().get();
}

int System::list_printf(ListFile* stream, const char* format, ...) {
  if (!impl_->owns(stream)) return -1;
  std::string text;
  std::va_list args;
  va_start(args, format);
  int n = format_text(text, format, args);
  va_end(args);
  if (n < 0) return -1;
  return stream->write(text) ? n : -1;
}

int System::list_write(ListFile* stream, std::string_view lines) {
  if (!impl_->owns(stream)) return -1;
  return stream->write(lines) ? static_cast<int>(lines.size()) : -1;
}

int System::close_list(ListFile* stream) {
  auto& lists = impl_->lists;
  for (auto it = lists.begin(); it != lists.end(); ++it) {
    if (it->get() == stream) {
      bool closed = (*it)->close();
      // Moved out before the erase, which would otherwise destroy the list and its lock. This
      // happens even when close() failed, and a second close_list on the same pointer gives -1.
      impl_->closed.push_back(std::move(*it));
      lists.erase(it);
      return closed ? 0 : -1;
    }
  }
  return -1;
}

// A negative in_fd counts as the keyboard as long as the display is a terminal.
bool System::reads_keyboard() const {
  const Display* display = impl_->display;
  return display != nullptr && display->is_terminal() &&
         (impl_->in_fd < 0 || interactive(impl_->in_fd));
}

// After false, an empty input_failure() means the end of the input and a filled one an error. When
// the terminal fails, buffer still receives what read_line left in line.
bool System::input_line(std::string& buffer, const LineOptions& options) {
  impl_->input_failure.clear();
  auto failed = [this](const char* what, int error) {
    impl_->input_failure = std::string(what) + ": " + std::strerror(error != 0 ? error : EIO);
    return false;
  };
  if (reads_keyboard()) {
    std::string line;
    errno = 0;
    switch (impl_->display->read_line(line, options)) {
      case LineStatus::ok:
        buffer = std::move(line);
        return true;
      case LineStatus::end:
        return false;
      case LineStatus::error:
        buffer = std::move(line);
        return failed("the terminal", errno);
    }
    return false;
  }
  if (impl_->reader.read(buffer, options.limit)) return true;
  return impl_->reader.error() != 0 ? failed("standard input", impl_->reader.error()) : false;
}

const std::string& System::input_failure() const {
  return impl_->input_failure;
}

int System::std_printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int n = print(false, format, args);
  va_end(args);
  return n;
}

// A negative fd sends the text back to out_fd.
void System::send_output_to(int fd) {
  impl_->text_fd = fd;
}

int System::err_printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int n = print(true, format, args);
  va_end(args);
  return n;
}

// The result is the count from format_text, taken before to_crlf, so it can differ from the number
// of bytes written.
int System::print(bool error, const char* format, std::va_list args) {
  std::string text;
  const int n = format_text(text, format, args);
  if (n < 0) return -1;
  std::string bytes = to_crlf(text);
  const int fd = error ? impl_->err_fd : impl_->text_fd >= 0 ? impl_->text_fd : impl_->out_fd;
  Display* display = impl_->display;
  if (error && display != nullptr && display->is_terminal() && interactive(fd)) {
    // Held text counts as written; shutdown puts it out once the display has been released.
    impl_->held_errors += bytes;
    return n;
  }
  // On the terminal, the screen is brought up to date first so that the text appears at the
  // cursor.
  if (!error && display != nullptr && interactive(fd)) display->flush();
  std::size_t written = 0;
  return write_all(fd, bytes.data(), bytes.size(), written) ? n : -1;
}

int System::run_and_wait(const char* program, const char* const argv[]) {
  impl_->why_not_run.clear();
  if (program == nullptr || argv == nullptr || argv[0] == nullptr) {
    impl_->why_not_run = std::strerror(EINVAL);
    return -1;
  }
  std::string folders;
  const bool has_path = search_path(folders);
  std::string path =
      find_program(program, has_path ? folders.c_str() : nullptr, &impl_->why_not_run);
  if (path.empty()) return -1;
  // Text still in stdio buffers goes out now, ahead of anything the child writes.
  std::fflush(nullptr);
  impl_->reader.discard();
  if (impl_->display != nullptr) {
    impl_->display->flush();
    impl_->display->release();
    // The program would run on the terminal in this one's modes, keys unechoed.
    if (const int error = impl_->display->release_error()) {
      impl_->why_not_run =
          std::string("not started: the terminal's modes could not be set back: ") +
          std::strerror(error);
      return -1;
    }
  }
  // A descriptor given as -1 leaves the child the program's own standard one.
  auto own = [](int fd, int standard) { return fd < 0 ? standard : fd; };
  // The child holds the list's lock too, so that the list stays locked as long as it runs.
  const int lock_fd = impl_->closed.empty() ? -1 : impl_->closed.back()->lock_fd();
  int passed_on = 0;
  // Cleared so that a failure that sets no errno is reported as "cannot be started" and not with a
  // leftover reason.
  errno = 0;
  const int status = spawn_and_wait(path, argv, own(impl_->in_fd, 0), own(impl_->out_fd, 1),
                                    own(impl_->err_fd, 2), &passed_on, lock_fd);
  if (status < 0) {
    const std::string why = errno != 0 ? std::strerror(errno) : "cannot be started";
    impl_->why_not_run = status == kNotWaitedFor ? "could not be waited for: " + why : why;
  }
  // Does not return: once the child is done with, this process ends by the same signal that was
  // passed on, whatever the status.
  if (passed_on != 0) exit_by_signal(passed_on);
  return status;
}

std::string System::full_path(const char* name) {
  // The :: picks the free function; without it the member would call itself.
  return name != nullptr ? ::full_path(name) : std::string();
}

const std::string& System::why_not_run() const {
  return impl_->why_not_run;
}

// May run more than once: the lists, searches and held text are emptied, so a second call neither
// closes a list again nor repeats an error.
void System::shutdown() {
  std::fflush(nullptr);
  for (auto& list : impl_->lists) list->close();
  impl_->lists.clear();
  impl_->closed.clear();
  impl_->searches.clear();
  if (impl_->display != nullptr) {
    impl_->display->flush();
    impl_->display->release();
  }
  if (!impl_->held_errors.empty()) {
    std::size_t written = 0;
    (void)write_all(impl_->err_fd, impl_->held_errors.data(), impl_->held_errors.size(), written);
    impl_->held_errors.clear();
  }
}

void System::exit_process(int status) {
  // std::exit does not unwind the stack, so a System living in a caller's frame would not be
  // destroyed; the cleanup has to happen here.
  shutdown();
  std::exit(status);
}

void System::exit_by_signal(int sig) {
  // end_by_signal skips exit handlers and stdio flushing, so everything must be written and closed
  // before it. With SIGTERM (15) the parent sees a death by signal 15, or status 143 on Windows.
  shutdown();
  end_by_signal(sig);
}
