#pragma once
// Everything below a directory: each file's relative path with its
// content, each directory's path with a trailing slash, in path order.
// Nothing but regular files is opened, so that a FIFO never waits: a
// symbolic link is its path with "@" and what it names, a FIFO its path
// with "|", anything else its path with "?".

#include <filesystem>
#include <map>
#include <string>

#include "read_all.h"

inline std::map<std::string, std::string> StoreSnapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = std::filesystem::relative(it->path(), root).string();
    const std::filesystem::file_status status = it->symlink_status();
    if (std::filesystem::is_symlink(status)) {
      tree[relative + "@"] = std::filesystem::read_symlink(it->path()).string();
    } else if (std::filesystem::is_directory(status)) {
      tree[relative + "/"] = "";
    } else if (std::filesystem::is_regular_file(status)) {
      tree[relative] = ReadAll(it->path().string());
    } else {
      tree[relative + (std::filesystem::is_fifo(status) ? "|" : "?")] = "";
    }
  }
  return tree;
}
