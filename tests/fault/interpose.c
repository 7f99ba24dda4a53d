/* Fault injection for korveld, loaded with LD_PRELOAD: fails chosen calls of the program at the
 * system boundary with chosen errors, and passes every other call through unchanged.
 *
 *   KORVELD_FAULT="SITE[@FILTER] ERROR NTH [stay]"   several separated by ';'
 *   KORVELD_FAULT_LOG=FILE                          one line per call failed: "SITE ERROR NTH"
 *
 * SITE names a call at one place of the program (see kSites); NTH counts its calls from 1, and
 * the NTH one fails with ERROR (an errno name). With "stay" every later call there fails too,
 * as on a disk that stays full. ERROR "short:ENOSPC" makes the NTH write write half its bytes
 * and the later ones fail with ENOSPC, as a disk that fills in the middle of a write. FILTER
 * narrows a folder site to the folder of that name (as the program opens it: "." or "many/"),
 * and a signal site to one signal number. ECHILD for wait is given once the child has really ended,
 * as the system gives it to a process that ignores SIGCHLD.
 *
 * The list is upload.lst, and every descriptor duplicated from one opened under that name; the
 * terminal is the descriptor opened on /dev/tty; standard input is descriptor 0 when it is not
 * the terminal. The preload takes itself out of the environment at load time, so the programs
 * korveld starts run without it. */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

enum Site {
  LIST_OPEN,
  LIST_FSTAT,
  LIST_FLOCK,
  LIST_FCNTL,
  LIST_WRITE,
  LIST_FTRUNCATE,
  LIST_CLOSE,
  DIR_OPEN,
  DIR_READ,
  TTY_OPEN,
  TTY_READ,
  TTY_POLL,
  TTY_IOCTL,
  TTY_TCGETATTR,
  TTY_TCSETATTR,
  STDIN_READ,
  SPAWN,
  WAIT,
  SIGNAL_ACTION,
  SIGNAL_MASK,
  SITE_COUNT
};

static const char* const kSites[SITE_COUNT] = {
    "list.open",      "list.fstat", "list.flock", "list.fcntl",    "list.write",
    "list.ftruncate", "list.close", "dir.open",   "dir.read",      "tty.open",
    "tty.read",       "tty.poll",   "tty.ioctl",  "tty.tcgetattr", "tty.tcsetattr",
    "stdin.read",     "spawn",      "wait",       "signal.action", "signal.mask",
};

struct Errno {
  const char* name;
  int value;
};
static const struct Errno kErrors[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EFBIG", EFBIG},   {"EINTR", EINTR},
    {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM}, {"EACCES", EACCES}, {"EMFILE", EMFILE},
    {"ECHILD", ECHILD}, {"ENOLCK", ENOLCK}, {"EINVAL", EINVAL}, {"EDQUOT", EDQUOT},
    {"ENFILE", ENFILE}, {"EPERM", EPERM},   {"ENOENT", ENOENT},
};

struct Fault {
  int site;
  int error;
  long nth;
  int stay;
  int short_write;
  char filter[64];
  long calls; /* calls at the site that the filter lets through, so far */
};

#define MAX_FAULTS 8
#define MAX_FDS 1024
#define MAX_DIRS 64

static struct Fault g_faults[MAX_FAULTS];
static int g_fault_count;
static int g_log = -1;
static char g_list_fd[MAX_FDS];
static int g_tty_fd = -1;
static struct {
  DIR* dir;
  char name[256];
} g_dirs[MAX_DIRS];

/* The calls passed through, found on first use. */
#define REAL(name) real_##name
#define FIND(name)                                                            \
  do {                                                                        \
    if (REAL(name) == NULL) *(void**)(&REAL(name)) = dlsym(RTLD_NEXT, #name); \
  } while (0)

static int (*REAL(open))(const char*, int, ...);
static int (*REAL(open64))(const char*, int, ...);
static int (*REAL(openat))(int, const char*, int, ...);
static int (*REAL(__open_2))(const char*, int);
static int (*REAL(fstat))(int, struct stat*);
static int (*REAL(flock))(int, int);
static int (*REAL(fcntl))(int, int, ...);
static ssize_t (*REAL(write))(int, const void*, size_t);
static ssize_t (*REAL(read))(int, void*, size_t);
static int (*REAL(ftruncate))(int, off_t);
static int (*REAL(close))(int);
static DIR* (*REAL(opendir))(const char*);
static int (*REAL(closedir))(DIR*);
static struct dirent* (*REAL(readdir))(DIR*);
static int (*REAL(ppoll))(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
static int (*REAL(ioctl))(int, unsigned long, ...);
static int (*REAL(tcgetattr))(int, struct termios*);
static int (*REAL(tcsetattr))(int, int, const struct termios*);
static int (*REAL(posix_spawn))(pid_t*, const char*, const posix_spawn_file_actions_t*,
                                const posix_spawnattr_t*, char* const[], char* const[]);
static pid_t (*REAL(waitpid))(pid_t, int*, int);
static int (*REAL(sigaction))(int, const struct sigaction*, struct sigaction*);
static int (*REAL(sigprocmask))(int, const sigset_t*, sigset_t*);

/* Async-signal-safe: the program writes from its signal handlers too. */
static void log_fault(const struct Fault* f) {
  if (g_log < 0) return;
  char line[160];
  const char* error = "?";
  for (size_t i = 0; i < sizeof kErrors / sizeof kErrors[0]; ++i) {
    if (kErrors[i].value == f->error) error = kErrors[i].name;
  }
  int n = snprintf(line, sizeof line, "%s %s%s %ld\n", kSites[f->site],
                   f->short_write ? "short:" : "", error, f->calls);
  if (n > 0) (void)syscall(SYS_write, g_log, line, (size_t)n);
}

/* The fault to give this call at site, or NULL to pass it through. filter_text is the folder's
 * name or the signal's number, when the site has one; a filter takes only that one. */
static const struct Fault* fault_at(int site, const char* filter_text) {
  for (int i = 0; i < g_fault_count; ++i) {
    struct Fault* f = &g_faults[i];
    if (f->site != site) continue;
    if (f->filter[0] != '\0' && (filter_text == NULL || strcmp(filter_text, f->filter) != 0)) {
      continue;
    }
    const long call = __atomic_add_fetch(&f->calls, 1, __ATOMIC_SEQ_CST);
    if (call == f->nth || (f->stay && call > f->nth)) {
      log_fault(f);
      return f;
    }
  }
  return NULL;
}

static int fail(const struct Fault* f) {
  errno = f->error;
  return -1;
}

static int is_list(int fd) {
  return fd >= 0 && fd < MAX_FDS && g_list_fd[fd];
}

static void mark_list(int fd, int list) {
  if (fd >= 0 && fd < MAX_FDS) g_list_fd[fd] = (char)list;
}

static int list_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return strcmp(slash != NULL ? slash + 1 : path, "upload.lst") == 0;
}

static int is_stdin(int fd) {
  return fd == 0 && g_tty_fd != 0;
}

static int error_number(const char* name, int* value) {
  for (size_t i = 0; i < sizeof kErrors / sizeof kErrors[0]; ++i) {
    if (strcmp(kErrors[i].name, name) == 0) {
      *value = kErrors[i].value;
      return 1;
    }
  }
  return 0;
}

static void parse(const char* text) {
  char copy[1024];
  snprintf(copy, sizeof copy, "%s", text);
  char* keep = NULL;
  for (char* spec = strtok_r(copy, ";", &keep); spec != NULL && g_fault_count < MAX_FAULTS;
       spec = strtok_r(NULL, ";", &keep)) {
    char site[64] = "", error[64] = "", stay[16] = "";
    long nth = 0;
    if (sscanf(spec, " %63s %63s %ld %15s", site, error, &nth, stay) < 3 || nth < 1) {
      fprintf(stderr, "interpose: bad fault \"%s\"\n", spec);
      abort();
    }
    struct Fault* f = &g_faults[g_fault_count];
    memset(f, 0, sizeof *f);
    char* at = strchr(site, '@');
    if (at != NULL) {
      *at = '\0';
      snprintf(f->filter, sizeof f->filter, "%s", at + 1);
    }
    f->site = -1;
    for (int s = 0; s < SITE_COUNT; ++s) {
      if (strcmp(kSites[s], site) == 0) f->site = s;
    }
    const char* name = error;
    if (strncmp(error, "short:", 6) == 0) {
      f->short_write = 1;
      f->stay = 1;
      name = error + 6;
    }
    if (f->site < 0 || !error_number(name, &f->error)) {
      fprintf(stderr, "interpose: unknown site or error in \"%s\"\n", spec);
      abort();
    }
    f->nth = nth;
    if (strcmp(stay, "stay") == 0) f->stay = 1;
    ++g_fault_count;
  }
}

__attribute__((constructor)) static void start(void) {
  const char* faults = getenv("KORVELD_FAULT");
  if (faults != NULL) parse(faults);
  const char* log = getenv("KORVELD_FAULT_LOG");
  if (log != NULL) {
    FIND(open);
    const int fd = REAL(open)(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    FIND(fcntl);
    /* Far above the descriptors the program uses, so that it changes none of their numbers. */
    g_log = fd >= 0 ? REAL(fcntl)(fd, F_DUPFD_CLOEXEC, 500) : -1;
    if (fd >= 0) {
      FIND(close);
      REAL(close)(fd);
    }
  }
  /* The programs korveld starts run as they would without the preload. */
  unsetenv("LD_PRELOAD");
  unsetenv("KORVELD_FAULT");
  unsetenv("KORVELD_FAULT_LOG");
}

/* --- opening files ----------------------------------------------------------------------- */

static int opened(const char* path, int fd) {
  if (fd < 0) return fd;
  if (list_name(path)) mark_list(fd, 1);
  if (strcmp(path, "/dev/tty") == 0) g_tty_fd = fd;
  return fd;
}

static const struct Fault* open_fault(const char* path) {
  if (list_name(path)) return fault_at(LIST_OPEN, NULL);
  if (strcmp(path, "/dev/tty") == 0) return fault_at(TTY_OPEN, NULL);
  return NULL;
}

static mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

static int open_file(int (*real)(const char*, int, ...), const char* path, int flags, mode_t mode) {
  const struct Fault* f = open_fault(path);
  if (f != NULL) return fail(f);
  return opened(path, real(path, flags, mode));
}

int open(const char* path, int flags, ...) {
  FIND(open);
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_file(REAL(open), path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  FIND(open64);
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_file(REAL(open64), path, flags, mode);
}

int __open_2(const char* path, int flags) {
  FIND(__open_2);
  const struct Fault* f = open_fault(path);
  if (f != NULL) return fail(f);
  return opened(path, REAL(__open_2)(path, flags));
}

int openat(int dirfd, const char* path, int flags, ...) {
  FIND(openat);
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  const struct Fault* f = open_fault(path);
  if (f != NULL) return fail(f);
  return opened(path, REAL(openat)(dirfd, path, flags, mode));
}

/* --- the list ------------------------------------------------------------------------------ */

int fstat(int fd, struct stat* st) {
  FIND(fstat);
  if (is_list(fd)) {
    const struct Fault* f = fault_at(LIST_FSTAT, NULL);
    if (f != NULL) return fail(f);
  }
  return REAL(fstat)(fd, st);
}

int flock(int fd, int operation) {
  FIND(flock);
  if (is_list(fd)) {
    const struct Fault* f = fault_at(LIST_FLOCK, NULL);
    if (f != NULL) return fail(f);
  }
  return REAL(flock)(fd, operation);
}

int fcntl(int fd, int cmd, ...) {
  FIND(fcntl);
  va_list args;
  va_start(args, cmd);
  const long arg = va_arg(args, long); /* every command the program uses takes an int or none */
  va_end(args);
  if (is_list(fd)) {
    const struct Fault* f = fault_at(LIST_FCNTL, NULL);
    if (f != NULL) return fail(f);
  }
  const int result = REAL(fcntl)(fd, cmd, arg);
  if (result >= 0 && is_list(fd) && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) {
    mark_list(result, 1);
  }
  return result;
}

ssize_t write(int fd, const void* data, size_t n) {
  FIND(write);
  if (is_list(fd)) {
    const struct Fault* f = fault_at(LIST_WRITE, NULL);
    if (f != NULL) {
      if (f->short_write && f->calls == f->nth && n > 1) return REAL(write)(fd, data, n / 2);
      return fail(f);
    }
  }
  return REAL(write)(fd, data, n);
}

int ftruncate(int fd, off_t length) {
  FIND(ftruncate);
  if (is_list(fd)) {
    const struct Fault* f = fault_at(LIST_FTRUNCATE, NULL);
    if (f != NULL) return fail(f);
  }
  return REAL(ftruncate)(fd, length);
}

int close(int fd) {
  FIND(close);
  if (fd == g_tty_fd) g_tty_fd = -1;
  if (is_list(fd)) {
    mark_list(fd, 0);
    const struct Fault* f = fault_at(LIST_CLOSE, NULL);
    if (f != NULL) {
      /* As Linux does: the descriptor is released whatever close reports. */
      REAL(close)(fd);
      return fail(f);
    }
  }
  return REAL(close)(fd);
}

/* --- folders ------------------------------------------------------------------------------- */

static const char* dir_name(DIR* dir) {
  for (int i = 0; i < MAX_DIRS; ++i) {
    if (g_dirs[i].dir == dir) return g_dirs[i].name;
  }
  return NULL;
}

DIR* opendir(const char* name) {
  FIND(opendir);
  const struct Fault* f = fault_at(DIR_OPEN, name);
  if (f != NULL) {
    errno = f->error;
    return NULL;
  }
  DIR* dir = REAL(opendir)(name);
  if (dir == NULL) return NULL;
  for (int i = 0; i < MAX_DIRS; ++i) {
    if (g_dirs[i].dir == NULL) {
      g_dirs[i].dir = dir;
      snprintf(g_dirs[i].name, sizeof g_dirs[i].name, "%s", name);
      break;
    }
  }
  return dir;
}

int closedir(DIR* dir) {
  FIND(closedir);
  for (int i = 0; i < MAX_DIRS; ++i) {
    if (g_dirs[i].dir == dir) g_dirs[i].dir = NULL;
  }
  return REAL(closedir)(dir);
}

static struct dirent* read_entry(DIR* dir) {
  const struct Fault* f = fault_at(DIR_READ, dir_name(dir));
  if (f != NULL) {
    errno = f->error;
    return NULL;
  }
  FIND(readdir);
  return REAL(readdir)(dir);
}

struct dirent* readdir(DIR* dir) {
  return read_entry(dir);
}

struct dirent64* readdir64(DIR* dir) {
  /* On the 64-bit systems this runs on, the two entries are one layout. */
  return (struct dirent64*)read_entry(dir);
}

/* --- the terminal and standard input --------------------------------------------------------- */

ssize_t read(int fd, void* data, size_t n) {
  FIND(read);
  const struct Fault* f = NULL;
  if (fd == g_tty_fd) f = fault_at(TTY_READ, NULL);
  if (is_stdin(fd)) f = fault_at(STDIN_READ, NULL);
  if (f != NULL) return fail(f);
  return REAL(read)(fd, data, n);
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
  FIND(ppoll);
  for (nfds_t i = 0; i < count; ++i) {
    if (g_tty_fd >= 0 && fds[i].fd == g_tty_fd) {
      const struct Fault* f = fault_at(TTY_POLL, NULL);
      if (f != NULL) return fail(f);
      break;
    }
  }
  return REAL(ppoll)(fds, count, timeout, mask);
}

int ioctl(int fd, unsigned long request, ...) {
  FIND(ioctl);
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (fd == g_tty_fd) {
    const struct Fault* f = fault_at(TTY_IOCTL, NULL);
    if (f != NULL) return fail(f);
  }
  return REAL(ioctl)(fd, request, arg);
}

int tcgetattr(int fd, struct termios* modes) {
  FIND(tcgetattr);
  if (fd == g_tty_fd) {
    const struct Fault* f = fault_at(TTY_TCGETATTR, NULL);
    if (f != NULL) return fail(f);
  }
  return REAL(tcgetattr)(fd, modes);
}

int tcsetattr(int fd, int when, const struct termios* modes) {
  FIND(tcsetattr);
  if (fd == g_tty_fd) {
    const struct Fault* f = fault_at(TTY_TCSETATTR, NULL);
    if (f != NULL) return fail(f);
  }
  return REAL(tcsetattr)(fd, when, modes);
}

/* --- the transfer program ------------------------------------------------------------------ */

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  FIND(posix_spawn);
  const struct Fault* f = fault_at(SPAWN, NULL);
  if (f != NULL) return f->error; /* posix_spawn gives its error as its result */
  return REAL(posix_spawn)(pid, path, actions, attr, argv, envp);
}

pid_t waitpid(pid_t pid, int* status, int options) {
  FIND(waitpid);
  const struct Fault* f = fault_at(WAIT, NULL);
  if (f != NULL && f->error == ECHILD) {
    /* A process that ignores SIGCHLD learns of its child's end this way. */
    int ignored;
    while (REAL(waitpid)(pid, &ignored, options) < 0 && errno == EINTR) {
    }
  }
  if (f != NULL) return fail(f);
  return REAL(waitpid)(pid, status, options);
}

/* --- signals ------------------------------------------------------------------------------- */

int sigaction(int sig, const struct sigaction* action, struct sigaction* old) {
  FIND(sigaction);
  /* Only a change counts: a look at the action set can fail only as a change can. */
  if (action != NULL) {
    char number[16];
    snprintf(number, sizeof number, "%d", sig);
    const struct Fault* f = fault_at(SIGNAL_ACTION, number);
    if (f != NULL) return fail(f);
  }
  return REAL(sigaction)(sig, action, old);
}

int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  FIND(sigprocmask);
  if (set != NULL) {
    const struct Fault* f = fault_at(SIGNAL_MASK, NULL);
    if (f != NULL) return fail(f);
  }
  return REAL(sigprocmask)(how, set, old);
}
