#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace pilot {

// Text for the pilot: its encodings, XML, hex and times. Nothing here throws;
// failures come back as values.

// The lines of a text, without their line ends (LF or CR LF).
std::vector<std::string> Lines(const std::string& text);

// The items, each after the first preceded by "; ".
std::wstring Joined(const std::vector<std::wstring>& items);
// Without the line ends and spaces at its end.
std::string Trimmed(std::string text);

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);

// Escaped for an XML element's text or an attribute in double quotes.
std::string XmlEscaped(const std::string& text);
// What XmlEscaped and GoogleTest's writer escape, back again (the five named
// entities and numeric character references).
std::string XmlUnescaped(const std::string& text);

std::wstring Hex(const BYTE* bytes, size_t count);
std::wstring HexDword(DWORD value); // 0x8007000D

std::wstring UtcNow();               // 2026-12-16T10:15:00Z
std::wstring LocalStamp();           // 20261216-101500, local time, for a folder's name
std::wstring ErrorText(DWORD error); // "error 5"

} // namespace pilot
