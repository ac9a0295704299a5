#pragma once

#include <string>
#include <string_view>

// A file that is only ever replaced whole, so neither a reader nor a crash
// finds it half written. The settings files are kept this way.
class AtomicFile {
public:
    // The whole file in text. A missing file reads as empty; false, with error
    // set, when the file exists but cannot be read (so it must not be replaced
    // by a version that lost what it held).
    static bool Read(const std::string &path, std::string &text, std::string &error);

    // Writes text to path + ".tmp" (readable by the user alone), flushes it to
    // the disk, renames it over path and flushes the folder: after a crash path
    // holds the old text or the new, never a mix. The fixed temporary name
    // suits a file that one writer at a time replaces. False, with error set,
    // when path was not replaced; no temporary file is left behind then.
    static bool Replace(const std::string &path, std::string_view text, std::string &error);
};
