#pragma once

#include <windows.h>

// Owns an open registry key and closes it when it goes out of scope, so every
// path out of a function closes what it opened.
class UniqueHKey {
  public:
    UniqueHKey() = default;
    UniqueHKey(const UniqueHKey&) = delete;
    UniqueHKey& operator=(const UniqueHKey&) = delete;
    ~UniqueHKey() { reset(); }

    HKEY get() const { return key_; }
    // For the out parameter of RegOpenKeyExW and RegCreateKeyExW; closes any
    // key held before.
    HKEY* put() {
        reset();
        return &key_;
    }
    void reset() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
            key_ = nullptr;
        }
    }

  private:
    HKEY key_ = nullptr;
};
