#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace reg {

// One named, typed value; Data holds the bytes exactly as they were set.
struct RegistryValue {
    std::string Name;
    std::uint32_t Type = 0;
    std::string Data;
};

// One key of the tree: subkeys kept in case-insensitive name order, values in
// the order they were first set. Values are also indexed by name, so a key with
// many values is read and written in linear time.
class RegistryKey {
public:
    explicit RegistryKey(std::string name);

    const std::string &Name() const { return name_; }

    RegistryKey *FindChild(std::string_view name) const;
    // The existing child of that name, or a new one spelled as given.
    RegistryKey &AddChild(std::string_view name, bool *created = nullptr);
    bool RemoveChild(std::string_view name);
    const std::vector<std::unique_ptr<RegistryKey>> &Children() const { return children_; }

    const RegistryValue *FindValue(std::string_view name) const;
    // Replaces the data of an existing value in place, or appends a new one.
    void SetValue(std::string_view name, std::uint32_t type, std::string data);
    const std::vector<RegistryValue> &Values() const { return values_; }

    std::unique_ptr<RegistryKey> Clone() const;

private:
    std::string name_;
    std::vector<std::unique_ptr<RegistryKey>> children_;
    std::vector<RegistryValue> values_;
    // Upper-cased value name -> position in values_.
    std::unordered_map<std::string, size_t> valueIndex_;
};

// Case-insensitive (ASCII) ordering of key names: the order of enumeration and
// of the blocks in the settings file.
bool KeyNameLess(std::string_view a, std::string_view b);
bool SameName(std::string_view a, std::string_view b);

} // namespace reg
