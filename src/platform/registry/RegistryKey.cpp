#include "platform/registry/RegistryKey.h"

#include <algorithm>

namespace reg {

namespace {

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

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
        return static_cast<unsigned char>(Upper(x)) < static_cast<unsigned char>(Upper(y));
    });
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

RegistryKey::RegistryKey(std::string name) : FName(std::move(name)) {}

RegistryKey *RegistryKey::FindChild(std::string_view name) const
{
    const auto it =
        std::lower_bound(FChildren.begin(), FChildren.end(), name,
                         [](const auto &child, std::string_view n) { return KeyNameLess(child->FName, n); });
    return it != FChildren.end() && SameName((*it)->FName, name) ? it->get() : nullptr;
}

RegistryKey &RegistryKey::AddChild(std::string_view name, bool *created)
{
    const auto it =
        std::lower_bound(FChildren.begin(), FChildren.end(), name,
                         [](const auto &child, std::string_view n) { return KeyNameLess(child->FName, n); });
    const bool exists = it != FChildren.end() && SameName((*it)->FName, name);
    if (created)
        *created = !exists;
    if (exists)
        return **it;
    return **FChildren.insert(it, std::make_unique<RegistryKey>(std::string(name)));
}

bool RegistryKey::RemoveChild(std::string_view name)
{
    const auto it = std::find_if(FChildren.begin(), FChildren.end(),
                                 [&](const auto &child) { return SameName(child->FName, name); });
    if (it == FChildren.end())
        return false;
    FChildren.erase(it);
    return true;
}

const RegistryValue *RegistryKey::FindValue(std::string_view name) const
{
    const auto it = FValueIndex.find(IndexName(name));
    return it == FValueIndex.end() ? nullptr : &FValues[it->second];
}

void RegistryKey::SetValue(std::string_view name, std::uint32_t type, std::string data)
{
    const auto [it, added] = FValueIndex.try_emplace(IndexName(name), FValues.size());
    if (!added) {
        RegistryValue &v = FValues[it->second];
        v.Type = type;
        v.Data = std::move(data);
        return;
    }
    FValues.push_back(RegistryValue{std::string(name), type, std::move(data)});
}

std::unique_ptr<RegistryKey> RegistryKey::Clone() const
{
    auto copy = std::make_unique<RegistryKey>(FName);
    copy->FValues = FValues;
    copy->FValueIndex = FValueIndex;
    for (const auto &child : FChildren)
        copy->FChildren.push_back(child->Clone());
    return copy;
}

} // namespace reg
