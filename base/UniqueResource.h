#pragma once

// Owns one resource of the kind Traits describes, and frees it when it goes out of scope.
// Every path out of a function then frees what it opened.
//
// Traits gives the resource's Type, the value that means none (Empty), how to
// tell a held one (IsHeld), and how to free it (Free: true on success).
template <typename Traits> class UniqueResource {
  public:
    using Type = typename Traits::Type;

    UniqueResource() = default;
    explicit UniqueResource(Type value) : value_(value) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    // Movable, so a function can hand back what it opened; the source then holds none.
    // A list of them can grow too.
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~UniqueResource() { reset(); }

    bool valid() const { return Traits::IsHeld(value_); }
    Type get() const { return value_; }
    // For the out parameter of the call that opens one; frees what it held.
    Type* put() {
        reset();
        return &value_;
    }
    // Frees what it holds, then holds value; false only when Traits::Free failed.
    bool reset(Type value = Traits::Empty()) {
        const bool freed = !valid() || Traits::Free(value_);
        value_ = value;
        return freed;
    }
    // Hands the resource to the caller, who frees it.
    Type release() {
        const Type value = value_;
        value_ = Traits::Empty();
        return value;
    }

  private:
    Type value_ = Traits::Empty();
};
