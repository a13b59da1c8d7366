#pragma once
// Where a file really is: the rule that a file read from a folder lies
// inside it once every link is resolved, before it is opened and again once
// it is open.

#include <sys/stat.h>

#include <string>

// The real path of path: absolute, with every link, "." and ".." resolved.
// False when it does not exist.
bool unix_aFileRealPath(const char* path, std::string* real);

// Whether a real path lies below a real folder.
bool unix_aFileLiesInside(const std::string& real, const std::string& folder);

// Whether an open file (info from its fstat), opened at real, lies below
// folder: its path as the system knows it for the open file, or, where the
// system cannot tell, the file that real resolves to now is still this one
// and lies below folder.
bool unix_aFileOpenLiesInside(int fd, const struct stat& info, const std::string& real, const std::string& folder);
