#pragma once

#include <string>
#include <string_view>

class FileDescriptor;

// A file that is only ever replaced whole, so neither a reader nor a crash
// finds it half written. The settings files are kept this way.
class AtomicFile {
public:
    enum class TOpened { Missing, Open, Failed };

    // Opens path for reading if it is a regular file (a link to one counts).
    // Never waits: a FIFO or a device in its place is refused, not opened for
    // good. Failed, with error set, when something else is there or it cannot
    // be opened.
    static TOpened OpenRegular(const std::string &path, FileDescriptor &fd, std::string &error);

    // The whole file in text. A missing file reads as empty; false, with error
    // set, when the file exists but cannot be read or is no regular file (so it
    // must not be replaced by a version that lost what it held).
    static bool Read(const std::string &path, std::string &text, std::string &error);

    // Writes text to path + ".tmp" (readable by the user alone), flushes it to
    // the disk, renames it over path and flushes the folder: after a crash path
    // holds the old text or the new, never a mix. The temporary file is always
    // made afresh: whatever already has its name (a file left by a crash, a
    // symbolic link) is removed, never written through. The fixed name suits a
    // file that one writer at a time replaces; a writer that finds its
    // temporary file replaced meanwhile gives up rather than publish another's.
    // False, with error set, when path was not replaced; no temporary file of
    // ours is left behind then.
    static bool Replace(const std::string &path, std::string_view text, std::string &error);
};
