/*
 * Walks and edits the RegistryKey tree under a root named HKEY_CURRENT_USER, one path name per
 * level. Copying a tree clones every key, so the copy shares nothing with the original.
 */
#include "platform/registry/RegistryTree.h"

namespace reg {

RegistryTree::RegistryTree() : root_(std::make_unique<RegistryKey>("HKEY_CURRENT_USER")) {}

RegistryTree::RegistryTree(const RegistryTree &other) : root_(other.root_->Clone()) {}

RegistryTree &RegistryTree::operator=(const RegistryTree &other)
{
    if (this != &other)
        root_ = other.root_->Clone();
    return *this;
}

RegistryKey *RegistryTree::Find(const KeyPath &path) const
{
    // An empty path finds the root.
    RegistryKey *key = root_.get();
    for (const std::string &name : path) {
        key = key->FindChild(name);
        if (!key)
            return nullptr;
    }
    return key;
}

RegistryKey &RegistryTree::Create(const KeyPath &path, bool *created)
{
    RegistryKey *key = root_.get();
    bool isNew = false;
    // isNew is overwritten at each level, so it describes only the last one. An empty path returns
    // the root with created false.
    for (const std::string &name : path)
        key = &key->AddChild(name, &isNew);
    if (created)
        *created = isNew;
    return *key;
}

RegistryTree::DeleteResult RegistryTree::Delete(const KeyPath &path)
{
    if (path.empty())
        return DeleteResult::IsRoot;
    // The parent is looked up first because RemoveChild is called on it.
    KeyPath parentPath(path.begin(), path.end() - 1);
    RegistryKey *parent = Find(parentPath);
    RegistryKey *key = parent ? parent->FindChild(path.back()) : nullptr;
    if (!key)
        return DeleteResult::NotFound;
    // Only keys without subkeys are deleted; a key that has subkeys is left in place.
    if (!key->Children().empty())
        return DeleteResult::HasSubkeys;
    parent->RemoveChild(path.back());
    return DeleteResult::Deleted;
}

bool RegistryTree::SplitPath(std::string_view text, KeyPath &path)
{
    path.clear();
    if (text.empty())
        return true;
    // Only one trailing backslash is dropped: "a\b\" gives a and b, but "a\\" still ends in an
    // empty name and fails. A lone "\" also fails, while "" succeeds with no names.
    if (text.back() == '\\')
        text.remove_suffix(1);
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\\', start);
        // With no further backslash, npos as the count takes the rest of the text.
        const std::string_view name = text.substr(start, end == std::string_view::npos ? end : end - start);
        // A leading or doubled backslash yields an empty name. That, or a name holding a line
        // break, rejects the whole path.
        if (name.empty() || name.find_first_of("\r\n") != std::string_view::npos)
            return false;
        path.emplace_back(name);
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

} // namespace reg
