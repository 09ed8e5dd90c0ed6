#pragma once

#include <objbase.h>

// Keeps the calling thread in a COM apartment for the holder's life.
// The apartment is single-threaded unless model says otherwise. The thread leaves it on every
// path; after a failed entry there is nothing to leave.
class ComApartment {
  public:
    explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED)
        : result_(CoInitializeEx(nullptr, model)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }

    // CoInitializeEx's result: S_OK, S_FALSE when the thread was in it already, or a failure.
    HRESULT result() const { return result_; }

  private:
    HRESULT result_;
};
