#pragma once

#include <cstdint>

// The per-user registry: a tree of keys below HKEY_CURRENT_USER holding typed
// values, with the Win32 calls and return codes the settings code relies on.
// Key and value names compare without regard to ASCII letter case and keep the
// spelling they were created with. Data is stored byte-exact.
//
// The tree lives in $XDG_CONFIG_HOME/harbinet/registry.reg. Calls made while a
// RegistryTransaction is alive see the file as it was when the transaction
// began and are written back together when it ends; calls made outside any
// transaction are each one transaction of their own.
namespace reg {

using HKEY = std::uintptr_t; // 0 = no key
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using BYTE = std::uint8_t;
using REGSAM = DWORD;

inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Return codes.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_BAD_PATHNAME = 161;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

LONG RegCreateKeyExA(HKEY key, const char *subKey, DWORD reserved, char *keyClass, DWORD options, REGSAM desired,
                     const void *securityAttributes, HKEY *result, DWORD *disposition);
LONG RegOpenKeyExA(HKEY key, const char *subKey, DWORD options, REGSAM desired, HKEY *result);
LONG RegCloseKey(HKEY key);
// data == nullptr asks for type and size only; a too small buffer gives
// ERROR_MORE_DATA with the needed size in *dataSize.
LONG RegQueryValueExA(HKEY key, const char *valueName, DWORD *reserved, DWORD *type, BYTE *data, DWORD *dataSize);
LONG RegSetValueExA(HKEY key, const char *valueName, DWORD reserved, DWORD type, const BYTE *data, DWORD dataSize);
// Fails with ERROR_ACCESS_DENIED while the key has subkeys.
LONG RegDeleteKeyA(HKEY key, const char *subKey);
// Subkeys are enumerated in case-insensitive name order. *nameSize is the
// buffer size in characters on entry and the name length on return.
LONG RegEnumKeyExA(HKEY key, DWORD index, char *name, DWORD *nameSize, DWORD *reserved, char *keyClass,
                   DWORD *classSize, void *lastWriteTime);
LONG RegQueryInfoKeyA(HKEY key, char *keyClass, DWORD *classSize, DWORD *reserved, DWORD *subKeys, DWORD *maxSubKeyLen,
                      DWORD *maxClassLen, DWORD *values, DWORD *maxValueNameLen, DWORD *maxValueLen,
                      DWORD *securityDescriptor, void *lastWriteTime);

} // namespace reg
