#pragma once

// Buffer widths of the path components, terminator included.
constexpr int MAXPATH = 260;
constexpr int MAXDRIVE = 3;
constexpr int MAXDIR = 256;
constexpr int MAXFILE = 256;
constexpr int MAXEXT = 256;

// Takes a whole path apart into drive (c:), directory (\up\), file name and extension (.zip).
// Reads at most the first 260 characters; every component buffer is written.
void split_path(const char* path, char* drive, char* dir, char* file, char* ext);

// Joins the components into path (MAXPATH bytes). Returns false, and leaves path unchanged, when
// the result would be longer than MAXPATH - 1 characters.
bool merge_path(char* path, const char* drive, const char* dir, const char* file, const char* ext);
