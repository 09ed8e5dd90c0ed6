#pragma once

// The arguments every patched shortcut passes to the program it starts.
inline constexpr const wchar_t* kStartArgument = L"-Start KTZDevicePage";
