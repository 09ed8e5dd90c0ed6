#pragma once

#include <string>

#include "shortcut/ShortCutLocation.h"

ShortCutLocation DesktopShortCutPath(const std::wstring& printerName);
ShortCutLocation ProgramGroupShortCutPath(const std::wstring& printerName);
