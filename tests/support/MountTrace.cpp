#include "tests/support/MountTrace.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "base/UniqueHKey.h"
#include "tests/support/ScratchFiles.h"
#include "tests/support/ScratchKeys.h"

namespace {

const std::wstring kDebugKey = L"Software\\Wine\\Debug";

// The last L"..." argument of a traced call, as Wine escapes it: a
// backslash before each backslash and quote.
std::wstring LastStringArgument(const std::string& line) {
    const size_t start = line.rfind("L\"");
    std::wstring text;
    if (start == std::string::npos) {
        return text;
    }
    for (size_t i = start + 2; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
        }
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(line[i])));
    }
    return text;
}

} // namespace

bool MountTrace::IsAvailable() {
    return GetEnvironmentVariableW(L"TAMREL_WINE_STDERR", nullptr, 0) != 0;
}

void MountTrace::Start() {
    wchar_t unixPath[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"TAMREL_WINE_STDERR", unixPath, MAX_PATH) == 0) {
        FAIL() << "TAMREL_WINE_STDERR is not set: run this test through CTest, which has "
                  "scripts/wine-run send Wine's trace to that file";
    }
    // Wine's drive Z: is the Unix root.
    traceFile_ = std::wstring(L"Z:") + unixPath;
    std::replace(traceFile_.begin(), traceFile_.end(), L'/', L'\\');
    std::string bytes;
    ReadWholeFile(traceFile_, &bytes); // a file not there yet is empty
    readUpTo_ = bytes.size();
    UniqueHKey key;
    CreateKey(HKEY_CURRENT_USER, kDebugKey, &key);
    const std::wstring watched = L"RegLoadKeyW;RegLoadKeyA";
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key.get(), L"RelayInclude", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(watched.c_str()),
                             static_cast<DWORD>((watched.size() + 1) * sizeof(wchar_t))));
}

void MountTrace::Stop() {
    UniqueHKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kDebugKey.c_str(), 0, KEY_SET_VALUE, key.put()) ==
        ERROR_SUCCESS) {
        RegDeleteValueW(key.get(), L"RelayInclude");
    }
}

std::vector<std::wstring> MountTrace::Environment() {
    return {L"WINEDEBUG=+relay"};
}

std::vector<std::wstring> MountTrace::TakeMounts() {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(traceFile_, &bytes)) << "no relay trace file";
    std::vector<std::wstring> mounts;
    size_t start = std::min(readUpTo_, bytes.size());
    for (size_t end = bytes.find('\n', start); end != std::string::npos;
         start = end + 1, end = bytes.find('\n', start)) {
        const std::string line = bytes.substr(start, end - start);
        if (line.find(":Call ") != std::string::npos &&
            line.find(".RegLoadKeyW(") != std::string::npos) {
            mounts.push_back(LastStringArgument(line));
        }
    }
    readUpTo_ = start;
    return mounts;
}
