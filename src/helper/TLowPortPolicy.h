#pragma once

#include <bitset>
#include <cstdint>
#include <string>

// The low ports (below 1024) the helper may listen on, as the administrator
// chose them in a small root-owned file: port numbers and ranges ("6",
// "60-62") separated by blanks, commas or lines, '#' starting a comment.
// Without the file: port 6 and the low ports of the default monitor list.
class TLowPortPolicy {
public:
    static constexpr uint16_t FirstUnprivileged = 1024;
    // Longest file read; the list of low ports is short.
    static constexpr size_t MaxFileSize = 64 * 1024;

    // The built-in list.
    static TLowPortPolicy Defaults();
    // Reads path. A missing file gives the defaults; a file that is not a
    // regular file owned by root and writable by root alone, or that does not
    // parse, allows nothing and says why in Source().
    static TLowPortPolicy Load(const std::string &path);
    // Parses the file's text; false (and nothing allowed) on any bad entry.
    bool Parse(const std::string &text, std::string &error);

    bool Allows(uint16_t port) const { return port < FirstUnprivileged && allowed_.test(port); }
    // Where the list came from, or why nothing is allowed.
    const std::string &Source() const { return source_; }
    // "6, 60, 120": the allowed ports as text.
    std::string List() const;

private:
    std::bitset<FirstUnprivileged> allowed_;
    std::string source_;
};
