/*
 * Wraps the registry API around one root key and one current key with its path. A path starting
 * with a backslash is taken from the root; any other path is taken from the current key when one
 * is open, else from the root. OpenPath replaces the current key, while OpenHandle hands the
 * caller a separate handle. Value calls act on the current key, and changes go through a
 * transaction that is written at Commit or at destruction.
 */
#include "settings/TRegistry.h"

#include <vector>

#include "settings/ERegistryException.h"
#include "core/StrUtils.h"

using namespace reg;

TRegistry::TRegistry() : transaction_(std::make_unique<RegistryTransaction>()) {}

TRegistry::~TRegistry()
{
    CloseCurrent();
    if (closeRootKey_)
        RegCloseKey(rootKey_);
    // The transaction ends last and writes what this object changed.
}

void TRegistry::SetRoot(HKEY root)
{
    // Setting the same root again keeps the current key open. A new root closes the old one only
    // when closeRootKey_ marks it as owned, and drops the current key, whose path belonged to the
    // old root.
    if (root == rootKey_)
        return;
    if (closeRootKey_) {
        RegCloseKey(rootKey_);
        closeRootKey_ = false;
    }
    rootKey_ = root;
    CloseCurrent();
}

void TRegistry::CloseCurrent()
{
    if (currentKey_ != 0) {
        // Lazy writing: the handle is released without forcing anything out;
        // the changes reach the file when the transaction ends.
        RegCloseKey(currentKey_);
        currentKey_ = 0;
        currentPath_.clear();
    }
}

bool TRegistry::IsRelative(std::string &path)
{
    // Strips the backslash in place, so callers pass the rest to the API: "\Software\X" becomes
    // "Software\X" and counts as absolute.
    if (!path.empty() && path.front() == '\\') {
        path.erase(0, 1);
        return false;
    }
    return true;
}

HKEY TRegistry::BaseKey(bool relative) const
{
    return relative && currentKey_ != 0 ? currentKey_ : rootKey_;
}

void TRegistry::ChangeKey(HKEY key, const std::string &path)
{
    CloseCurrent();
    currentKey_ = key;
    currentPath_ = path;
}

void TRegistry::MakeKey(const std::string &path)
{
    std::string sub = path;
    const bool relative = IsRelative(sub);
    HKEY key = 0;
    if (RegCreateKeyExA(BaseKey(relative), sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        throw ERegistryException(str::Format("Failed to create key %s", path.c_str()));
    RegCloseKey(key);
}

bool TRegistry::OpenPath(const std::string &path, bool mayCreate)
{
    std::string sub = path;
    const bool relative = IsRelative(sub);
    const HKEY base = BaseKey(relative);
    HKEY key = 0;
    LONG rc;
    // An empty path is only opened, never created, so OpenPath("", true) reopens the base key
    // itself as the current key.
    if (mayCreate && !sub.empty()) {
        rc = RegCreateKeyExA(base, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                             nullptr);
    } else {
        rc = RegOpenKeyExA(base, sub.c_str(), 0, KEY_ALL_ACCESS, &key);
        if (rc != ERROR_SUCCESS)
            rc = RegOpenKeyExA(base, sub.c_str(), 0, KEY_READ, &key);
    }
    if (rc != ERROR_SUCCESS)
        return false;
    // Keeps the path relative to the root: with current path "A" and argument "B", currentPath_
    // becomes "A\B".
    if (relative && currentKey_ != 0)
        sub = currentPath_ + "\\" + sub;
    ChangeKey(key, sub);
    return true;
}

HKEY TRegistry::OpenHandle(const std::string &path) const
{
    std::string sub = path;
    const HKEY base = BaseKey(IsRelative(sub));
    HKEY key = 0;
    if (RegOpenKeyExA(base, sub.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS ||
        RegOpenKeyExA(base, sub.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS)
        return key;
    return 0;
}

bool TRegistry::DeleteTree(const std::string &path)
{
    std::string sub = path;
    const bool relative = IsRelative(sub);
    // OpenHandle gets the untouched path and strips the backslash itself; sub and relative are
    // kept for the final RegDeleteKeyA.
    const HKEY key = OpenHandle(path);
    if (key != 0) {
        const HKEY oldKey = currentKey_;
        SetCurrentKey(key);
        try {
            DWORD subKeys = 0, maxLen = 0;
            if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxLen, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr) == ERROR_SUCCESS) {
                // Names are collected first: deleting while enumerating by index would skip some.
                std::vector<std::string> names;
                // maxLen excludes the terminating zero, hence the extra byte; len is reset each
                // round because RegEnumKeyExA overwrites it with the name length.
                std::vector<char> buffer(maxLen + 1);
                for (DWORD i = 0; i < subKeys; ++i) {
                    DWORD len = static_cast<DWORD>(buffer.size());
                    if (RegEnumKeyExA(key, i, buffer.data(), &len, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
                        names.emplace_back(buffer.data(), len);
                }
                for (const std::string &name : names)
                    DeleteTree(name);
            }
        } catch (...) {
            // Same cleanup as the normal path before rethrowing, so a failing recursive delete
            // leaves the current key as it was.
            SetCurrentKey(oldKey);
            RegCloseKey(key);
            throw;
        }
        SetCurrentKey(oldKey);
        RegCloseKey(key);
    }
    // BaseKey is asked again after the current key was restored, so a relative path resolves
    // against the key it was opened from. A subkey that could not be deleted makes this delete
    // fail, giving false.
    return RegDeleteKeyA(BaseKey(relative), sub.c_str()) == ERROR_SUCCESS;
}

bool TRegistry::HasValue(const std::string &name) const
{
    return RegQueryValueExA(currentKey_, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

TRegistry::TRegDataType TRegistry::DataTypeOf(DWORD type)
{
    switch (type) {
    case REG_SZ:
        return rdString;
    case REG_EXPAND_SZ:
        return rdExpandString;
    case REG_DWORD:
        return rdInteger;
    case REG_BINARY:
        return rdBinary;
    default:
        return rdUnknown;
    }
}

TRegistry::TRegDataType TRegistry::GetDataType(const std::string &name) const
{
    DWORD type = REG_NONE;
    if (RegQueryValueExA(currentKey_, name.c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
        return rdUnknown;
    return DataTypeOf(type);
}

std::string TRegistry::GetText(const std::string &name) const
{
    DWORD type = REG_NONE, size = 0;
    // A missing value or a zero-length one gives an empty string without a type check.
    if (RegQueryValueExA(currentKey_, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};
    std::string data(size, '\0');
    if (RegQueryValueExA(currentKey_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &size) !=
        ERROR_SUCCESS)
        throw ERegistryException(str::Format("Failed to get data for '%s'", name.c_str()));
    const TRegDataType kind = DataTypeOf(type);
    if (kind != rdString && kind != rdExpandString)
        throw ERegistryException(str::Format("Invalid data type for '%s'", name.c_str()));
    // size now holds the bytes actually read; cutting at the first zero drops the terminator, so
    // "abc" stored with its zero gives three characters.
    data.resize(size);
    const size_t zero = data.find('\0');
    if (zero != std::string::npos)
        data.resize(zero);
    return data;
}

void TRegistry::PutText(const std::string &name, const std::string &text)
{
    if (RegSetValueExA(currentKey_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1)) != ERROR_SUCCESS)
        throw ERegistryException(str::Format("Failed to set data for '%s'", name.c_str()));
}

void TRegistry::Commit()
{
    std::string error;
    const bool ok = transaction_->Commit(error);
    // A fresh transaction is created whether or not the commit succeeded, so later changes are
    // collected anew; the failure is thrown only after that.
    transaction_ = std::make_unique<RegistryTransaction>();
    if (!ok)
        throw ERegistryException("Failed to save the settings: " + error);
}
