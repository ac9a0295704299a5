/*
 * Implements the two profile calls by reading the whole file into lines on each call, with no
 * cache. A read finds the section's header and its body range and scans that range for the key. A
 * write edits the line vector in memory and replaces the file through AtomicFile. Carriage returns
 * are dropped on read and every line is written back ending in a bare "\n", so a rewritten file
 * has LF line ends only.
 */
#include "settings/PrivateProfile.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/StrUtils.h"
#include "platform/AtomicFile.h"

namespace ini {

namespace {

// The file's lines without their line ends; a missing file has none. False
// when the file exists but cannot be read.
bool ReadLines(const char *fileName, std::vector<std::string> &lines)
{
    // Only Read's result decides the return value; the split runs on whatever text holds.
    lines.clear();
    std::string text, error;
    const bool read = AtomicFile::Read(fileName, text, error);
    size_t pos = 0;
    while (pos < text.size()) {
        // A last line without "\n" is still kept, and a trailing "\n" adds no empty line, because
        // the loop ends when pos reaches the end of the text. For example, "a\r\nb" gives "a" and
        // "b".
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        pos = end + 1;
    }
    return read;
}

// The section name of a "[name]" line, or false.
bool SectionOf(const std::string &line, std::string &name)
{
    // The trimmed line must start with "[" and contain "]"; anything after the first "]" is
    // ignored. For example, "[ Main ] x" gives "Main", and a lone "[" is rejected by the size
    // check.
    const std::string t = str::Trim(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    const size_t close = t.find(']');
    if (close == std::string::npos)
        return false;
    name = str::Trim(std::string_view(t).substr(1, close - 1));
    return true;
}

// The key of a "key=value" line, or false.
bool KeyOf(const std::string &line, std::string &key, std::string &value)
{
    // The cut is at the first "=", so values may hold "=": "a = b=c" gives key "a" and value
    // "b=c". Any line with "=" counts as a key, since no comment syntax is recognized.
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    key = str::Trim(std::string_view(line).substr(0, eq));
    value = str::Trim(std::string_view(line).substr(eq + 1));
    return true;
}

// [first, last) lines of a section's body, or first == npos when missing.
void FindSection(const std::vector<std::string> &lines, std::string_view section, size_t &header, size_t &last)
{
    // The first header whose name matches wins, and its body ends at the next header of any name.
    // Blank lines just before that next header belong to the body.
    header = std::string::npos;
    std::string name;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!SectionOf(lines[i], name))
            continue;
        if (header != std::string::npos) {
            last = i;
            return;
        }
        if (str::SameText(name, section))
            header = i;
    }
    last = lines.size();
}

bool WriteAtomically(const char *fileName, const std::vector<std::string> &lines)
{
    std::string text;
    // Every line, the last included, gets a line end.
    for (const std::string &line : lines)
        text += line + "\n";
    std::string error;
    return AtomicFile::Replace(fileName, text, error);
}

bool HasLineBreak(const char *s)
{
    // A null string counts as having no line break, because a null key or value carries a meaning
    // of its own.
    return s && std::strpbrk(s, "\r\n") != nullptr;
}

} // namespace

uint32_t GetPrivateProfileStringA(const char *section, const char *key, const char *def, char *buffer, uint32_t size,
                                  const char *fileName)
{
    if (!buffer || size == 0)
        return 0;
    // The default is trimmed on the right only; a found value is trimmed on both sides by KeyOf.
    std::string result = str::TrimRight(def ? def : "");
    std::vector<std::string> lines;
    ReadLines(fileName, lines); // an unreadable file gives the default
    size_t header = 0, last = 0;
    FindSection(lines, section ? section : "", header, last);
    if (header != std::string::npos && key) {
        std::string k, v;
        for (size_t i = header + 1; i < last; ++i) {
            if (KeyOf(lines[i], k, v) && str::SameText(k, key)) {
                // Quotes are removed only when the same character opens and closes the value: 'x'
                // becomes x, while a lone quote or mismatched quotes stay as they are.
                if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                    v = v.substr(1, v.size() - 2);
                result = v;
                break;
            }
        }
    }
    // The copy is cut to fit: with size 4, "hello" gives "hel" and returns 3. The count excludes
    // the terminating zero.
    const size_t n = std::min<size_t>(result.size(), size - 1);
    std::memcpy(buffer, result.data(), n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

bool WritePrivateProfileStringA(const char *section, const char *key, const char *value, const char *fileName)
{
    if (!section || !fileName || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
        return false;
    // A file that exists but could not be read is never replaced: what it
    // holds would be lost.
    std::vector<std::string> lines;
    if (!ReadLines(fileName, lines))
        return false;
    size_t header = 0, last = 0;
    FindSection(lines, section, header, last);
    if (!key) {
        if (header == std::string::npos)
            return true;
        // Removes the header and its whole body, trailing blank lines included, up to the next
        // header.
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header),
                    lines.begin() + static_cast<std::ptrdiff_t>(last));
        return WriteAtomically(fileName, lines);
    }
    if (header == std::string::npos) {
        if (!value)
            return true;
        // A new section is appended at the end, set apart by one blank line unless the file
        // already ends in a blank one.
        if (!lines.empty() && !str::Trim(lines.back()).empty())
            lines.emplace_back();
        lines.push_back(std::string("[") + section + "]");
        lines.push_back(std::string(key) + "=" + value);
        return WriteAtomically(fileName, lines);
    }
    std::string k, v;
    for (size_t i = header + 1; i < last; ++i) {
        // Only the first matching key is replaced or removed; later duplicates stay. The key is
        // written with the caller's spelling and the value without quotes.
        if (KeyOf(lines[i], k, v) && str::SameText(k, key)) {
            if (value)
                lines[i] = std::string(key) + "=" + value;
            else
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            return WriteAtomically(fileName, lines);
        }
    }
    // Deleting a key that is not there succeeds without rewriting the file.
    if (!value)
        return true;
    // After the section's last non-blank line, so blank separators stay in place.
    size_t at = last;
    // For example, with the header at index 2, "a=1" at 3 and a blank line at 4, last is 5, and
    // the new key goes in at 4, ahead of the blank line.
    while (at > header + 1 && str::Trim(lines[at - 1]).empty())
        --at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::string(key) + "=" + value);
    return WriteAtomically(fileName, lines);
}

} // namespace ini
