#include "app/CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include "base/UniqueLocalMemory.h"

namespace {

bool IsSwitch(const wchar_t* argument, const wchar_t* name) {
    return (argument[0] == L'/' || argument[0] == L'-') &&
           CompareStringOrdinal(argument + 1, -1, name, -1, TRUE) == CSTR_EQUAL;
}

} // namespace

Options ReadOptions(const wchar_t* commandLine) {
    Options options;
    int count = 0;
    wchar_t** const arguments = CommandLineToArgvW(commandLine, &count);
    const UniqueLocalMemory owned(arguments);
    if (arguments == nullptr) {
        return options;
    }
    for (int i = 1; i < count; ++i) {
        const wchar_t* argument = arguments[i];
        options.allUsers = options.allUsers || IsSwitch(argument, L"AllUsers");
        options.undo = options.undo || IsSwitch(argument, L"Undo");
    }
    return options;
}
