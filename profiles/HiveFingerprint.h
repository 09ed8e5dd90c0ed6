#pragma once

#include <windows.h>

#include <string>

// What identifies the content of one file without reading it: a hive's content
// changes only through writes to its files, and every write shows in these.
struct FileFingerprint {
    bool exists = false;
    ULONGLONG volumeSerial = 0;
    // 128 bits: the 64-bit index is not unique on ReFS.
    BYTE fileId[16] = {};
    LONGLONG size = 0;
    LONGLONG lastWriteTime = 0;
    // Set by every change to the file, its times included: a copy or a
    // restored file gets a new one even when it keeps the last-write time.
    LONGLONG changeTime = 0;
};

bool operator==(const FileFingerprint& a, const FileFingerprint& b);

// A user's hive as its files stand: NTUSER.DAT, and the transaction logs
// NTUSER.DAT.LOG1 and .LOG2, which Windows writes before the primary file.
struct HiveFingerprint {
    FileFingerprint files[3];
};

bool operator==(const HiveFingerprint& a, const HiveFingerprint& b);

// Reads the fingerprint of the hive whose primary file is hiveFile (the path
// the search mounts), each file through a handle opened for its attributes
// alone, following no link. ERROR_SUCCESS when every file was either described
// or found missing; otherwise the error that kept one from being described.
LONG TakeHiveFingerprint(const std::wstring& hiveFile, HiveFingerprint* fingerprint);
