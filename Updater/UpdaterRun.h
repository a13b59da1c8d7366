#pragma once
// One run of the updater: parse, texts, store, then every requested command
// once in the fixed order -N, -l, -G, -D, -U, -I, -B, -C. Returns the exit
// status: 1 once a failure marked the run or ended it, else 0.

int RunUpdater(int argc, char** argv);
