#pragma once

#include <string>
#include <vector>

// Which hive files the tool's runs mounted, read from Wine's relay trace of
// RegLoadKeyW: each mount is one traced call, whatever the tool logs. The
// trace goes to the Unix standard error that the test program and the tools
// it starts share; for the tests that read it, CTest has scripts/wine-run send
// it to the file TAMREL_WINE_STDERR names, and only the calls named in the
// scratch prefix's RelayInclude are written there.
class MountTrace {
  public:
    // Whether CTest sends Wine's trace to a file (TAMREL_WINE_STDERR): only
    // then can mounts be counted this way. Elsewhere, and on Windows, the
    // tests that count them check the rest and say that they did not count.
    static bool IsAvailable();
    // Turns the trace of RegLoadKeyW on for runs started with Environment();
    // a test failure when CTest did not send the trace to a file.
    void Start();
    // Turns it off again.
    void Stop();
    // What a traced run adds to its environment.
    static std::vector<std::wstring> Environment();
    // The hive files mounted since Start or the last call, in order.
    std::vector<std::wstring> TakeMounts();

  private:
    std::wstring traceFile_;
    size_t readUpTo_ = 0;
};
