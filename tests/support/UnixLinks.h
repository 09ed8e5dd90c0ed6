#pragma once

#include <string>

// What only Wine can make: a Unix symbolic link to a folder, which Wine shows
// as a folder that a handle opened without following reparse points still
// reaches. Tests that need one skip elsewhere, saying why.

// true when the program runs under Wine.
bool UnderWine();

// Makes link a Unix symbolic link to the folder target (both Windows paths),
// with /bin/ln, and waits until Wine sees it; false when it did not appear.
bool LinkFolder(const std::wstring& link, const std::wstring& target);

// Removes the link itself, with /bin/rm, never what it points to; Windows'
// calls through Wine would reach the target. false when it is still there.
bool UnlinkFolder(const std::wstring& link);
