#pragma once
// The program's defaults domain. Linux has no `defaults` command: a command
// line of its form, "defaults write <domain> <key> -bool YES|NO", is carried
// out on the program's own settings file instead (QSettings, INI format, the
// user's configuration folder, file <domain>.conf), written through to disk
// before the call returns.

#include <QString>

// Runs one "defaults write" line; false when the line has another form or the
// settings could not be written. Returns within timeoutMs at the latest.
bool defaults_run(const QString& commandLine, int timeoutMs);
