#pragma once

#include <memory>

class TSockCtrl;
class TSocketBase;

// A class reference to a TSocketBase descendant: creates sockets of that
// class and answers whether it derives from a given class. Empty = none.
class TSocketClass {
public:
    TSocketClass() = default;

    template <class T> static TSocketClass Of()
    {
        TSocketClass c;
        c.Factory = [](TSockCtrl *owner) -> std::unique_ptr<TSocketBase> { return std::make_unique<T>(owner); };
        c.Thrower = [] { throw static_cast<T *>(nullptr); };
        return c;
    }

    explicit operator bool() const { return Factory != nullptr; }

    std::unique_ptr<TSocketBase> Create(TSockCtrl *owner) const { return Factory(owner); }

    // True when the class is Base or derives from it. A pointer of the class
    // is thrown and caught as Base*, which succeeds exactly for those.
    template <class Base> bool InheritsFrom() const
    {
        if (!Thrower)
            return false;
        try {
            Thrower();
        } catch (Base *) {
            return true;
        } catch (...) {
        }
        return false;
    }

private:
    std::unique_ptr<TSocketBase> (*Factory)(TSockCtrl *owner) = nullptr;
    void (*Thrower)() = nullptr;
};
