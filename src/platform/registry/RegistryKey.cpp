/*
 * Implements the keys of the settings tree. Subkeys sit in a vector kept sorted by KeyNameLess, so
 * FindChild and AddChild find a name by binary search. Values sit in a vector in first-set order,
 * and valueIndex_ maps each upper-cased name to its position there. Name matching folds ASCII
 * letters only; every other byte must match exactly.
 */
#include "platform/registry/RegistryKey.h"

#include <algorithm>

namespace reg {

namespace {

// Only a-z are folded; every other byte, including non-ASCII ones, comes back unchanged.
char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Gives the valueIndex_ key, so "Color" and "COLOR" reach the same value.
std::string IndexName(std::string_view name)
{
    std::string key(name);
    for (char &c : key)
        c = Upper(c);
    return key;
}

} // namespace

bool KeyNameLess(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // The cast to unsigned char makes bytes above 0x7F sort after ASCII; as plain signed chars
        // they would be negative and sort first.
        return static_cast<unsigned char>(Upper(x)) < static_cast<unsigned char>(Upper(y));
    });
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

RegistryKey::RegistryKey(std::string name) : name_(std::move(name)) {}

RegistryKey *RegistryKey::FindChild(std::string_view name) const
{
    // Binary search holds only because AddChild keeps children_ sorted by KeyNameLess. lower_bound
    // stops at the first child not less than name, which is the match if there is one.
    const auto it =
        std::lower_bound(children_.begin(), children_.end(), name,
                         [](const auto &child, std::string_view n) { return KeyNameLess(child->name_, n); });
    return it != children_.end() && SameName((*it)->name_, name) ? it->get() : nullptr;
}

RegistryKey &RegistryKey::AddChild(std::string_view name, bool *created)
{
    const auto it =
        std::lower_bound(children_.begin(), children_.end(), name,
                         [](const auto &child, std::string_view n) { return KeyNameLess(child->name_, n); });
    const bool exists = it != children_.end() && SameName((*it)->name_, name);
    if (created)
        *created = !exists;
    if (exists)
        return **it;
    // Inserting at the lower_bound position keeps children_ sorted. A new key takes the caller's
    // spelling, while an existing key keeps the spelling it was first given.
    return **children_.insert(it, std::make_unique<RegistryKey>(std::string(name)));
}

bool RegistryKey::RemoveChild(std::string_view name)
{
    // A linear search is enough here. Erasing the unique_ptr destroys the child's whole subtree.
    const auto it = std::find_if(children_.begin(), children_.end(),
                                 [&](const auto &child) { return SameName(child->name_, name); });
    if (it == children_.end())
        return false;
    children_.erase(it);
    return true;
}

const RegistryValue *RegistryKey::FindValue(std::string_view name) const
{
    const auto it = valueIndex_.find(IndexName(name));
    // The stored position stays right because this class only ever appends to values_.
    return it == valueIndex_.end() ? nullptr : &values_[it->second];
}

void RegistryKey::SetValue(std::string_view name, std::uint32_t type, std::string data)
{
    // try_emplace records values_.size(), the position the new value is about to get. If the name
    // is already indexed, nothing is inserted and the old position is used, and the name's first
    // spelling is kept.
    const auto [it, added] = valueIndex_.try_emplace(IndexName(name), values_.size());
    if (!added) {
        RegistryValue &v = values_[it->second];
        v.Type = type;
        v.Data = std::move(data);
        return;
    }
    values_.push_back(RegistryValue{std::string(name), type, std::move(data)});
}

std::unique_ptr<RegistryKey> RegistryKey::Clone() const
{
    auto copy = std::make_unique<RegistryKey>(name_);
    copy->values_ = values_;
    // The index can be copied as it is because it holds positions rather than pointers, and
    // values_ was copied in the same order.
    copy->valueIndex_ = valueIndex_;
    for (const auto &child : children_)
        copy->children_.push_back(child->Clone());
    return copy;
}

} // namespace reg
