#include "app/CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>

namespace {

struct LocalFreeDeleter {
    void operator()(wchar_t** arguments) const { LocalFree(arguments); }
};

bool IsSwitch(const wchar_t* argument, const wchar_t* name) {
    return (argument[0] == L'/' || argument[0] == L'-') &&
           CompareStringOrdinal(argument + 1, -1, name, -1, TRUE) == CSTR_EQUAL;
}

} // namespace

Options ReadOptions(const wchar_t* commandLine) {
    Options options;
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreeDeleter> arguments(
        CommandLineToArgvW(commandLine, &count));
    if (!arguments) {
        return options;
    }
    for (int i = 1; i < count; ++i) {
        const wchar_t* argument = arguments.get()[i];
        options.allUsers = options.allUsers || IsSwitch(argument, L"AllUsers");
        options.undo = options.undo || IsSwitch(argument, L"Undo");
    }
    return options;
}
