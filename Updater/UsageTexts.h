#pragma once
// The updater's banner, short usage and the three blocks of its full help,
// all printed to standard output.

void PrintBanner();
void PrintShortUsage();
// Parameters to commands, and the commands.
void PrintHelpBlock1();
// Extended parameters and commands (shown when -X was given).
void PrintHelpBlock2();
// Sample command lines.
void PrintHelpBlock3();
