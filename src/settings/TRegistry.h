#pragma once

#include <memory>
#include <string>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTransaction.h"

// Access to the registry below a root key (HKEY_CURRENT_USER) through one
// current key. Everything one object reads sees the store as it was when the
// object was created; everything it changes is written together when the
// object is destroyed (or at Commit).
class TRegistry {
public:
    enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

    TRegistry();
    virtual ~TRegistry();
    TRegistry(const TRegistry &) = delete;
    TRegistry &operator=(const TRegistry &) = delete;

    reg::HKEY RootKey() const { return rootKey_; }
    void SetRoot(reg::HKEY root);
    reg::HKEY CurrentKey() const { return currentKey_; }
    const std::string &CurrentPath() const { return currentPath_; }
    bool LazyWrite() const { return lazyWrite_; }
    void SetLazyWrite(bool value) { lazyWrite_ = value; }

    void CloseCurrent();
    // Creates the key (an existing one is fine); raises "Failed to create key %s".
    void MakeKey(const std::string &path);
    // Makes the key current; false when it cannot be opened (or created).
    bool OpenPath(const std::string &path, bool mayCreate);
    // A handle the caller closes with RegCloseKey; 0 when the key cannot be opened.
    reg::HKEY OpenHandle(const std::string &path) const;
    // Deletes the key with all its subkeys; true when the key itself went.
    bool DeleteTree(const std::string &path);

    bool HasValue(const std::string &name) const;
    TRegDataType GetDataType(const std::string &name) const;
    // The text up to its first zero; raises "Failed to get data for '%s'" and
    // "Invalid data type for '%s'".
    std::string GetText(const std::string &name) const;
    // Raises "Failed to set data for '%s'".
    void PutText(const std::string &name, const std::string &text);

    // Writes this object's changes now; raises ERegistryException when they
    // could not be written. Later changes are written at destruction.
    void Commit();

    static TRegDataType DataTypeOf(reg::DWORD type);

protected:
    // Swaps the current key without closing either handle.
    void SetCurrentKey(reg::HKEY key) { currentKey_ = key; }

private:
    reg::HKEY BaseKey(bool relative) const;
    static bool IsRelative(std::string &path);
    void ChangeKey(reg::HKEY key, const std::string &path);

    std::unique_ptr<reg::RegistryTransaction> transaction_;
    reg::HKEY rootKey_ = reg::HKEY_CURRENT_USER;
    reg::HKEY currentKey_ = 0;
    std::string currentPath_;
    bool lazyWrite_ = true;
    bool closeRootKey_ = false;
};
