#pragma once

#include <windows.h>

#include <string>

// Creates (or empties) fileName in the temporary folder and stores the handle
// in *logFile; INVALID_HANDLE_VALUE when the log cannot be created.
void OpenLog(const std::wstring& fileName, HANDLE* logFile);

// Appends text and CR LF as UTF-16LE. A failed write is not reported: the log
// is best effort and never stops the run.
void WriteLog(std::wstring text, HANDLE* logFile);
