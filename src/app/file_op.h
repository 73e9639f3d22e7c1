// Small file utilities shared by start-up and the update.
//
//   ifExist(path)  true when a file or a folder exists there.
//   makeDir(dir)   creates the folder with its parents unless something exists there; on failure
//                  prints "make Dir error." and a line with the error to standard output and
//                  answers false.
//   rmFile(file)   deletes the file if it exists; on failure prints "remove file error." and a
//                  line with the error to standard output and answers false.
//
// None of them throws.
#pragma once

#include <filesystem>

namespace korvanex {

bool ifExist(const std::filesystem::path& path);
bool makeDir(const std::filesystem::path& dir);
bool rmFile(const std::filesystem::path& file);

}  // namespace korvanex
