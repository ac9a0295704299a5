#pragma once

#include <cstdint>

// The profile-string calls on a text ini file ("[section]" lines followed by
// "key=value" lines). Sections and keys compare without regard to ASCII case.
namespace ini {

// Copies the value (trimmed, one pair of enclosing quotes removed) or else the
// default into buffer, at most size - 1 characters plus a terminating zero;
// gives the number of characters copied.
uint32_t GetPrivateProfileStringA(const char *section, const char *key, const char *def, char *buffer, uint32_t size,
                                  const char *fileName);

// Sets key=value in section, creating both as needed; a null key deletes the
// whole section, a null value deletes the key. The file is replaced atomically
// (temporary file, fsync, rename, fsync of the folder). False when it cannot be
// written, when it exists but cannot be read (it is kept as it is), or when a
// name or value holds a line break, which would corrupt the file.
bool WritePrivateProfileStringA(const char *section, const char *key, const char *value, const char *fileName);

} // namespace ini
