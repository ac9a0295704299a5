/*
 * Implements the process-wide registry calls. Each call resolves a handle and subkey to a KeyPath,
 * works on view_ (the tree loaded when the transaction began) and records each change in changes_.
 * When the outermost transaction ends, those changes are replayed onto the file's current content
 * through RegistryFile::Update instead of writing view_ back, so edits another process made in
 * between survive. A recursive mutex guards all state, which lets Run call BeginLocked and
 * EndLocked while it already holds the lock. Handles are counters mapped to a path and an access
 * mask.
 */
#include "platform/registry/RegistryStore.h"

#include <algorithm>
#include <cstring>

#include "platform/registry/RegistryFile.h"

namespace reg {

RegistryStore &RegistryStore::Instance()
{
    static RegistryStore store;
    return store;
}

void RegistryStore::Begin()
{
    const std::lock_guard lock(mutex_);
    BeginLocked();
}

bool RegistryStore::End(std::string &error)
{
    const std::lock_guard lock(mutex_);
    return EndLocked(error);
}

void RegistryStore::BeginLocked()
{
    // Only the step from depth 0 to 1 loads the file. Nested begins just count, so an inner
    // transaction sees the outer one's uncommitted changes in view_.
    if (depth_++ == 0) {
        view_ = RegistryFile::Load();
        changes_.clear();
    }
}

bool RegistryStore::EndLocked(std::string &error)
{
    // An End with no open transaction is ignored, and an inner End only decrements. For example,
    // at depth 2 the first End leaves depth 1 and returns true without writing.
    if (depth_ == 0 || --depth_ > 0)
        return true;
    // A transaction that changed nothing never touches the file.
    if (changes_.empty())
        return true;
    const bool ok = RegistryFile::Update([this](RegistryTree &tree) { Replay(tree); }, error);
    // changes_ is cleared whether or not the write succeeded, so the next transaction does not
    // carry these changes.
    changes_.clear();
    return ok;
}

// Replays this transaction's changes onto the file as it is now. A key that
// another process gave new subkeys meanwhile is kept rather than lose them.
void RegistryStore::Replay(RegistryTree &tree) const
{
    // Changes are applied in the order they were recorded. A Set goes through Create, so it
    // rebuilds any levels another process removed, and tree.Delete leaves a key that has subkeys.
    for (const Change &c : changes_) {
        switch (c.What) {
        case Change::Create:
            tree.Create(c.Path);
            break;
        case Change::Delete:
            tree.Delete(c.Path);
            break;
        case Change::Set:
            tree.Create(c.Path).SetValue(c.Name, c.Type, c.Data);
            break;
        }
    }
}

template <class Op> LONG RegistryStore::Run(Op op)
{
    const std::lock_guard lock(mutex_);
    // Inside an open transaction the op works on the shared view_, and its changes wait for the
    // outer End.
    if (depth_ > 0)
        return op();
    BeginLocked();
    LONG result = op();
    std::string error;
    // A failed write replaces only a successful result; an op that already failed keeps its own
    // code.
    if (!EndLocked(error) && result == ERROR_SUCCESS)
        result = ERROR_WRITE_FAULT;
    return result;
}

LONG RegistryStore::Resolve(HKEY key, const char *subKey, KeyPath &path, REGSAM need) const
{
    KeyPath base;
    // HKEY_CURRENT_USER is never stored in handles_; it stands for the empty path and skips the
    // access check.
    if (key == HKEY_CURRENT_USER) {
        // The root is always open with every right.
    } else {
        const auto it = handles_.find(key);
        if (it == handles_.end())
            return ERROR_INVALID_HANDLE;
        // Every bit in need must have been granted when the handle was made. A need of 0, as used
        // by OpenKey, DeleteKey and KeyOf, always passes.
        if ((it->second.Access & need) != need)
            return ERROR_ACCESS_DENIED;
        base = it->second.Path;
    }
    KeyPath sub;
    // A null subKey means the handle's own key, and an empty string adds no levels either.
    if (subKey && !RegistryTree::SplitPath(subKey, sub))
        return ERROR_BAD_PATHNAME;
    path = std::move(base);
    path.insert(path.end(), sub.begin(), sub.end());
    return ERROR_SUCCESS;
}

LONG RegistryStore::KeyOf(HKEY key, RegistryKey *&found) const
{
    KeyPath path;
    // KeyOf needs no rights. It fails with ERROR_KEY_DELETED when the handle's path no longer
    // exists in view_.
    const LONG rc = Resolve(key, nullptr, path, 0);
    if (rc != ERROR_SUCCESS)
        return rc;
    found = view_.Find(path);
    return found ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

HKEY RegistryStore::NewHandle(KeyPath path, REGSAM access)
{
    // Handle numbers only go up, and CloseKey just erases the entry, so a closed number is not
    // handed out again.
    const HKEY h = nextHandle_++;
    handles_[h] = Handle{std::move(path), access};
    return h;
}

LONG RegistryStore::CreateKey(HKEY key, const char *subKey, REGSAM desired, HKEY *result, DWORD *disposition)
{
    if (!subKey || !result)
        return ERROR_INVALID_PARAMETER;
    return Run([&]() -> LONG {
        KeyPath path;
        const LONG rc = Resolve(key, subKey, path, KEY_CREATE_SUB_KEY);
        if (rc != ERROR_SUCCESS)
            return rc;
        RegistryKey *base = nullptr;
        // This checks that the parent key still exists in view_, so a handle to a deleted key
        // cannot quietly recreate it.
        if (key != HKEY_CURRENT_USER && KeyOf(key, base) != ERROR_SUCCESS)
            return ERROR_KEY_DELETED;
        bool created = false;
        // created reports only the last level. One Create change covers the whole path, because
        // tree.Create rebuilds every missing level when replayed.
        view_.Create(path, &created);
        // Opening an existing key changes nothing, so a pass that only reads writes nothing.
        if (created)
            changes_.push_back(Change{Change::Create, path, {}, 0, {}});
        if (disposition)
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        *result = NewHandle(std::move(path), desired);
        return ERROR_SUCCESS;
    });
}

LONG RegistryStore::OpenKey(HKEY key, const char *subKey, REGSAM desired, HKEY *result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    return Run([&]() -> LONG {
        KeyPath path;
        const LONG rc = Resolve(key, subKey, path, 0);
        if (rc != ERROR_SUCCESS)
            return rc;
        if (!view_.Find(path))
            return ERROR_FILE_NOT_FOUND;
        *result = NewHandle(std::move(path), desired);
        return ERROR_SUCCESS;
    });
}

LONG RegistryStore::CloseKey(HKEY key)
{
    const std::lock_guard lock(mutex_);
    if (key == HKEY_CURRENT_USER)
        return ERROR_SUCCESS;
    return handles_.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegistryStore::QueryValue(HKEY key, const char *name, DWORD *type, BYTE *data, DWORD *dataSize)
{
    // Passing data without dataSize is rejected, while dataSize alone asks only for the size.
    if (data && !dataSize)
        return ERROR_INVALID_PARAMETER;
    return Run([&]() -> LONG {
        KeyPath path;
        LONG rc = Resolve(key, nullptr, path, KEY_QUERY_VALUE);
        if (rc != ERROR_SUCCESS)
            return rc;
        const RegistryKey *k = view_.Find(path);
        if (!k)
            return ERROR_KEY_DELETED;
        // A null name means the default value, which is stored under the empty name.
        const RegistryValue *v = k->FindValue(name ? name : "");
        if (!v)
            return ERROR_FILE_NOT_FOUND;
        if (type)
            *type = v->Type;
        const auto size = static_cast<DWORD>(v->Data.size());
        rc = ERROR_SUCCESS;
        if (data) {
            // When the buffer is too small, nothing is copied but *dataSize still reports the
            // needed size. For example, a 4-byte buffer for 10 bytes of data returns
            // ERROR_MORE_DATA with *dataSize set to 10.
            if (*dataSize < size)
                rc = ERROR_MORE_DATA;
            else
                std::memcpy(data, v->Data.data(), size);
        }
        if (dataSize)
            *dataSize = size;
        return rc;
    });
}

LONG RegistryStore::SetValue(HKEY key, const char *name, DWORD type, const BYTE *data, DWORD dataSize)
{
    if (!data && dataSize > 0)
        return ERROR_INVALID_PARAMETER;
    const std::string valueName = name ? name : "";
    // A line break would split the value's line in the settings file.
    if (valueName.find_first_of("\r\n") != std::string::npos)
        return ERROR_INVALID_PARAMETER;
    return Run([&]() -> LONG {
        KeyPath path;
        const LONG rc = Resolve(key, nullptr, path, KEY_SET_VALUE);
        if (rc != ERROR_SUCCESS)
            return rc;
        RegistryKey *k = view_.Find(path);
        if (!k)
            return ERROR_KEY_DELETED;
        // Null data with size 0 stores an empty value.
        std::string bytes(reinterpret_cast<const char *>(data), data ? dataSize : 0);
        k->SetValue(valueName, type, bytes);
        // Every Set is recorded, even one that stores the same bytes again, so it is written at
        // commit.
        changes_.push_back(Change{Change::Set, std::move(path), valueName, type, std::move(bytes)});
        return ERROR_SUCCESS;
    });
}

LONG RegistryStore::DeleteKey(HKEY key, const char *subKey)
{
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    return Run([&]() -> LONG {
        KeyPath path;
        const LONG rc = Resolve(key, subKey, path, 0);
        if (rc != ERROR_SUCCESS)
            return rc;
        // view_ will not delete a key that has subkeys, nor the root. Both give
        // ERROR_ACCESS_DENIED and nothing is recorded.
        switch (view_.Delete(path)) {
        case RegistryTree::DeleteResult::Deleted:
            changes_.push_back(Change{Change::Delete, std::move(path), {}, 0, {}});
            return ERROR_SUCCESS;
        case RegistryTree::DeleteResult::NotFound:
            // Still recorded: the key may exist in the file by the time this
            // transaction is written, and the caller wants it gone.
            changes_.push_back(Change{Change::Delete, std::move(path), {}, 0, {}});
            return ERROR_FILE_NOT_FOUND;
        case RegistryTree::DeleteResult::HasSubkeys:
        case RegistryTree::DeleteResult::IsRoot:
            break;
        }
        return ERROR_ACCESS_DENIED;
    });
}

LONG RegistryStore::EnumKey(HKEY key, DWORD index, char *name, DWORD *nameSize)
{
    if (!name || !nameSize)
        return ERROR_INVALID_PARAMETER;
    return Run([&]() -> LONG {
        RegistryKey *k = nullptr;
        const LONG rc = KeyOf(key, k);
        if (rc != ERROR_SUCCESS)
            return rc;
        // index follows the children's case-insensitive name order.
        if (index >= k->Children().size())
            return ERROR_NO_MORE_ITEMS;
        const std::string &child = k->Children()[index]->Name();
        // The buffer must hold the name plus its terminator, and on success *nameSize is the
        // length without it. For example, "Fonts" needs 6 and returns 5. On ERROR_MORE_DATA,
        // *nameSize is left as passed.
        if (child.size() + 1 > *nameSize)
            return ERROR_MORE_DATA;
        std::memcpy(name, child.c_str(), child.size() + 1);
        *nameSize = static_cast<DWORD>(child.size());
        return ERROR_SUCCESS;
    });
}

LONG RegistryStore::QueryInfo(HKEY key, DWORD *subKeys, DWORD *maxSubKeyLen, DWORD *values, DWORD *maxValueNameLen,
                              DWORD *maxValueLen)
{
    return Run([&]() -> LONG {
        RegistryKey *k = nullptr;
        const LONG rc = KeyOf(key, k);
        if (rc != ERROR_SUCCESS)
            return rc;
        // Lengths are byte counts without terminators, so a key with no subkeys or values reports
        // zeros.
        size_t maxSub = 0, maxName = 0, maxData = 0;
        for (const auto &c : k->Children())
            maxSub = std::max(maxSub, c->Name().size());
        for (const RegistryValue &v : k->Values()) {
            maxName = std::max(maxName, v.Name.size());
            maxData = std::max(maxData, v.Data.size());
        }
        if (subKeys)
            *subKeys = static_cast<DWORD>(k->Children().size());
        if (maxSubKeyLen)
            *maxSubKeyLen = static_cast<DWORD>(maxSub);
        if (values)
            *values = static_cast<DWORD>(k->Values().size());
        if (maxValueNameLen)
            *maxValueNameLen = static_cast<DWORD>(maxName);
        if (maxValueLen)
            *maxValueLen = static_cast<DWORD>(maxData);
        return ERROR_SUCCESS;
    });
}

} // namespace reg
