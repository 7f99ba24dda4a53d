#pragma once

#include <string>

// The absolute path of a name in the current folder, as a program started from another folder
// would find it; empty when the current folder cannot be named (on Windows also when the name
// is not valid UTF-8).
std::string full_path(const char* name);
