#include "app/CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>

namespace {

struct LocalFreeDeleter {
    void operator()(wchar_t** arguments) const { LocalFree(arguments); }
};

bool IsAllUsersSwitch(const wchar_t* argument) {
    return (argument[0] == L'/' || argument[0] == L'-') &&
           CompareStringOrdinal(argument + 1, -1, L"AllUsers", -1, TRUE) == CSTR_EQUAL;
}

} // namespace

bool HasAllUsersSwitch(const wchar_t* commandLine) {
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreeDeleter> arguments(
        CommandLineToArgvW(commandLine, &count));
    if (!arguments) {
        return false;
    }
    for (int i = 1; i < count; ++i) {
        if (IsAllUsersSwitch(arguments.get()[i])) {
            return true;
        }
    }
    return false;
}
