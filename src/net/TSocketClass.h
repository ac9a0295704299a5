#pragma once

#include <map>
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
    // is thrown and caught as Base*, which succeeds exactly for those; the
    // answer is kept, since servers ask on every notification.
    template <class Base> bool InheritsFrom() const
    {
        if (!Thrower)
            return false;
        static std::map<void (*)(), bool> known; // GUI thread only
        const auto found = known.find(Thrower);
        if (found != known.end())
            return found->second;
        bool derived = false;
        try {
            Thrower();
        } catch (Base *) {
            derived = true;
        } catch (...) {
        }
        known.emplace(Thrower, derived);
        return derived;
    }

private:
    std::unique_ptr<TSocketBase> (*Factory)(TSockCtrl *owner) = nullptr;
    void (*Thrower)() = nullptr;
};
