#pragma once
// Everything below a directory: each file's relative path with its
// content, each directory's path with a trailing slash, in path order.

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
    if (it->is_directory()) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = ReadAll(it->path().string());
    }
  }
  return tree;
}
