#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTree.h"

namespace reg {

// The process's view of the registry: open handles, the tree as read when the
// current transaction began, and the changes made since, which are replayed
// onto the file as it is at commit time.
class RegistryStore {
public:
    static RegistryStore &Instance();

    // Transactions nest: only the outermost begin reads the file and only the
    // outermost end writes it.
    void Begin();
    // False with error set when the changes could not be written.
    bool End(std::string &error);

    LONG CreateKey(HKEY key, const char *subKey, REGSAM desired, HKEY *result, DWORD *disposition);
    LONG OpenKey(HKEY key, const char *subKey, REGSAM desired, HKEY *result);
    LONG CloseKey(HKEY key);
    LONG QueryValue(HKEY key, const char *name, DWORD *type, BYTE *data, DWORD *dataSize);
    LONG SetValue(HKEY key, const char *name, DWORD type, const BYTE *data, DWORD dataSize);
    LONG DeleteKey(HKEY key, const char *subKey);
    LONG EnumKey(HKEY key, DWORD index, char *name, DWORD *nameSize);
    LONG QueryInfo(HKEY key, DWORD *subKeys, DWORD *maxSubKeyLen, DWORD *values, DWORD *maxValueNameLen,
                   DWORD *maxValueLen);

private:
    struct Handle {
        KeyPath Path;
        REGSAM Access = 0;
    };
    struct Change {
        enum Kind { Create, Delete, Set } What;
        KeyPath Path;
        std::string Name;
        DWORD Type = 0;
        std::string Data;
    };

    RegistryStore() = default;

    // Runs op inside the current transaction, or as a transaction of its own.
    template <class Op> LONG Run(Op op);
    void BeginLocked();
    bool EndLocked(std::string &error);
    LONG Resolve(HKEY key, const char *subKey, KeyPath &path, REGSAM need) const;
    LONG KeyOf(HKEY key, RegistryKey *&found) const;
    HKEY NewHandle(KeyPath path, REGSAM access);
    void Replay(RegistryTree &tree) const;

    std::recursive_mutex mutex_;
    int depth_ = 0;
    RegistryTree view_;
    std::vector<Change> changes_;
    std::map<HKEY, Handle> handles_;
    HKEY nextHandle_ = 0x1000;
};

} // namespace reg
