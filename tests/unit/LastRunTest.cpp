#include "registry/LastRun.h"

#include <atomic>
#include <map>
#include <thread>

#include "base/UniqueHKey.h"
#include "tests/support/ScratchMachine.h"

namespace {

const wchar_t* const kLastRun = L"SOFTWARE\\TamrelShortCutUpdate\\LastRun";

// Two runs' values written one after the other, again and again, while
// another thread reads the key as a detection script would: each read finds
// one run's values whole, or no key, never a mix or a part.
class LastRunKey : public ScratchMachine {
  protected:
    enum class Seen { None, First, Second, Mixed };

    static Seen Read() {
        UniqueHKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLastRun, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                          key.put()) != ERROR_SUCCESS) {
            return Seen::None;
        }
        const auto text = [&key](const wchar_t* name) {
            wchar_t data[64] = {};
            DWORD size = sizeof data - sizeof(wchar_t);
            const LONG status =
                RegGetValueW(key.get(), nullptr, name, RRF_RT_ANY, nullptr, data, &size);
            return status == ERROR_SUCCESS ? std::wstring(data)
                                           : L"error " + std::to_wstring(status);
        };
        const std::wstring seen = text(L"Version") + L"|" + text(L"Switches") + L"|" +
                                  text(L"Finished") + L"|" + text(L"Problems") + L"|" +
                                  text(L"NotSetUpModels");
        if (seen.find(L"error 1018") != std::wstring::npos) {
            return Seen::None; // deleted while it was read: the next read finds the new one
        }
        if (seen == L"1.0|/AllUsers|first|one|{guid}") {
            return Seen::First;
        }
        return seen == L"2.0|/Undo|second|two|" ? Seen::Second : Seen::Mixed;
    }
};

TEST_F(LastRunKey, IsSeenWholeOrNotAtAll) {
    LastRun first, second;
    first = {L"1.0", L"/AllUsers", L"first", 0, {L"one"}, {L"{guid}"}};
    second = {L"2.0", L"/Undo", L"second", 2, {L"two"}, {}};
    std::atomic<bool> writing{true};
    std::map<Seen, int> seen;
    std::thread reader([&] {
        while (writing) {
            ++seen[Read()];
        }
    });

    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(ERROR_SUCCESS, WriteLastRun(i % 2 == 0 ? first : second));
    }
    writing = false;
    reader.join();

    EXPECT_EQ(0, seen[Seen::Mixed]);
    EXPECT_GT(seen[Seen::First] + seen[Seen::Second], 0) << "the reader never saw a whole key";
    EXPECT_EQ(Seen::Second, Read());
    EXPECT_FALSE(MachineKeyExists(std::wstring(kLastRun) + L".New", kView64));
}

} // namespace
