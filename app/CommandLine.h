#pragma once

// True when the command line holds /AllUsers or -AllUsers, in any letter case,
// anywhere after the program's own name. Every other argument is ignored:
// deployment tools add switches such as /S or /quiet out of habit.
bool HasAllUsersSwitch(const wchar_t* commandLine);
