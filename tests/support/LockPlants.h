#pragma once

#include <windows.h>

#include <string>

#include "base/UniqueHandle.h"

// Named mutexes the lock's tests plant, as others could make them on Windows.

// A mutex of that name as a standard user's process could make it: owned by
// that user and open to everyone. Windows lets a process name another owner
// only with SeRestorePrivilege, which the administrator running the tests holds.
UniqueHandle SquatLock(const wchar_t* name);

// 2.0.0's lock as a copy of 2.0.0 makes it: owned by Administrators, open to
// SYSTEM and Administrators only.
UniqueHandle EarlierVersionsLock(const wchar_t* name);

// 2.0.0's lock as a copy of it that died leaves it: taken by a thread that
// ended without releasing it. The returned handle keeps it in being.
UniqueHandle AbandonedLock(const wchar_t* name);
