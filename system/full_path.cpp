/*
 * Joins the current folder and the name as text, without resolving dots or links.
 */
#include "system/full_path.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

std::string full_path(const char* name) {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return {};
  std::string path(cwd.get());
  // In the root folder the path is "/" already, and a second slash is not added.
  if (path.back() != '/') path.push_back('/');
  return path + name;
}
