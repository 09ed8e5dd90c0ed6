#pragma once

#include <windows.h>

#include "base/UniqueResource.h"

// An open registry key, closed with RegCloseKey.
struct RegistryKeyTraits {
    using Type = HKEY;
    static HKEY Empty() { return nullptr; }
    static bool IsHeld(HKEY key) { return key != nullptr; }
    static bool Free(HKEY key) { return RegCloseKey(key) == ERROR_SUCCESS; }
};

using UniqueHKey = UniqueResource<RegistryKeyTraits>;
