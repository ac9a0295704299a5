/*
 * Win32-style registry calls that forward to the single RegistryStore instance, which holds the
 * keys and values. Reserved, option, class, security and time arguments are accepted but never
 * passed on. Only the class size and security fields of the queries get a fixed answer here.
 */
#include "platform/registry/Registry.h"

#include "platform/registry/RegistryStore.h"

namespace reg {

LONG RegCreateKeyExA(HKEY key, const char *subKey, DWORD, char *, DWORD, REGSAM desired, const void *, HKEY *result,
                     DWORD *disposition)
{
    return RegistryStore::Instance().CreateKey(key, subKey, desired, result, disposition);
}

LONG RegOpenKeyExA(HKEY key, const char *subKey, DWORD, REGSAM desired, HKEY *result)
{
    return RegistryStore::Instance().OpenKey(key, subKey, desired, result);
}

LONG RegCloseKey(HKEY key)
{
    return RegistryStore::Instance().CloseKey(key);
}

LONG RegQueryValueExA(HKEY key, const char *valueName, DWORD *, DWORD *type, BYTE *data, DWORD *dataSize)
{
    return RegistryStore::Instance().QueryValue(key, valueName, type, data, dataSize);
}

LONG RegSetValueExA(HKEY key, const char *valueName, DWORD, DWORD type, const BYTE *data, DWORD dataSize)
{
    return RegistryStore::Instance().SetValue(key, valueName, type, data, dataSize);
}

LONG RegDeleteKeyA(HKEY key, const char *subKey)
{
    return RegistryStore::Instance().DeleteKey(key, subKey);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char *name, DWORD *nameSize, DWORD *, char *, DWORD *classSize, void *)
{
    // Keys have no class, so its length is given as zero. Class and time buffers are left
    // untouched.
    if (classSize)
        *classSize = 0;
    return RegistryStore::Instance().EnumKey(key, index, name, nameSize);
}

LONG RegQueryInfoKeyA(HKEY key, char *keyClass, DWORD *classSize, DWORD *, DWORD *subKeys, DWORD *maxSubKeyLen,
                      DWORD *maxClassLen, DWORD *values, DWORD *maxValueNameLen, DWORD *maxValueLen,
                      DWORD *securityDescriptor, void *)
{
    // Keys carry no class and no security descriptor here.
    if (keyClass && classSize && *classSize > 0)
        keyClass[0] = '\0';
    // A class buffer, when given with room, was set to an empty text above; its length is then
    // reported as zero.
    if (classSize)
        *classSize = 0;
    if (maxClassLen)
        *maxClassLen = 0;
    if (securityDescriptor)
        *securityDescriptor = 0;
    // The counts and maximum lengths come from the store. The fields set above stay zero whatever
    // it returns.
    return RegistryStore::Instance().QueryInfo(key, subKeys, maxSubKeyLen, values, maxValueNameLen, maxValueLen);
}

} // namespace reg
