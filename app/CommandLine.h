#pragma once

// The tool's two options, each written /Name or -Name, in any letter case,
// anywhere after the program's own name. Every other argument is ignored:
// deployment tools add switches such as /S or /quiet out of habit.
struct Options {
    bool allUsers = false; // /AllUsers: look for the per-user keys in every user profile
    bool undo = false;     // /Undo: put back what the patch replaced
};

Options ReadOptions(const wchar_t* commandLine);
