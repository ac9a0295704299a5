/*
 * Converts a RegistryTree to and from REGEDIT4 text. Write emits the header line, then one
 * bracketed section per key, parents before children, each followed by its value lines. FormatData
 * picks the quoted, dword:, hex: or hex(type): form for each value, and ParseData reads those same
 * forms back. Read walks the text one logical line at a time, keeps the key of the last good
 * header as current, and records each unusable line as a Problem with its line number while it
 * goes on.
 */
#include "platform/registry/RegistryFormat.h"

#include <cstdio>

#include "platform/registry/Registry.h"

namespace reg {

namespace {

constexpr std::string_view RootName = "HKEY_CURRENT_USER";

// Only backslash and double quote are escaped, exactly what ReadQuoted undoes. For example, a"b\c
// is written as "a\"b\\c".
std::string Quote(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A REG_SZ fits the quoted form when it is one zero-terminated text with no
// other zero byte and no line break.
bool IsPlainText(std::string_view data)
{
    // Data that is empty, or whose last byte is not zero, takes a hex form instead, so no byte is
    // lost on the way back.
    if (data.empty() || data.back() != '\0')
        return false;
    data.remove_suffix(1);
    // With the terminator dropped, an inner zero, CR or LF would break the one-line form. "ab\0"
    // passes; "a\nb\0" does not.
    return data.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

std::string HexBytes(std::string_view data)
{
    std::string out;
    char buf[4];
    for (size_t i = 0; i < data.size(); ++i) {
        // Each byte is two lowercase digits, joined by commas: 0x01 0xAB gives "01,ab". buf has
        // room for a comma, two digits and the terminator.
        std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", static_cast<unsigned char>(data[i]));
        out += buf;
    }
    return out;
}

void WriteKey(const RegistryKey &key, const std::string &path, std::string &out)
{
    out += '[';
    out += path;
    out += "]\n";
    for (const RegistryValue &v : key.Values()) {
        // An empty name is the key's unnamed value and is written as @, which Read maps back to an
        // empty name.
        out += v.Name.empty() ? std::string("@") : Quote(v.Name);
        out += '=';
        out += RegistryFormat::FormatData(v.Type, v.Data);
        out += '\n';
    }
    out += '\n';
}

void WriteChildren(const RegistryKey &key, const std::string &path, std::string &out)
{
    for (const auto &child : key.Children()) {
        // Sections are written depth-first in Children() order, so a key's section comes before
        // its subkeys', as in ...\a before ...\a\b.
        const std::string childPath = path + '\\' + child->Name();
        WriteKey(*child, childPath, out);
        WriteChildren(*child, childPath, out);
    }
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ParseHexNumber(std::string_view text, unsigned long long limit, unsigned long long &value)
{
    // At most eight digits, so the value stays within 0xFFFFFFFF and cannot overflow before the
    // limit check. "1ff" fails against a limit of 0xFF.
    if (text.empty() || text.size() > 8)
        return false;
    value = 0;
    for (const char c : text) {
        const int d = HexDigit(c);
        if (d < 0)
            return false;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return value <= limit;
}

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // A trailing CR is trimmed, so lines from CRLF files parse the same as LF ones.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Reads a quoted text at the start of s; s is left after the closing quote.
// "\\" and "\"" are escapes; any other backslash stays as written, so that a
// hand-typed path like "C:\Temp" reads as meant.
bool ReadQuoted(std::string_view &s, std::string &text)
{
    if (s.empty() || s.front() != '"')
        return false;
    text.clear();
    size_t i = 1;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"')
            break;
        // For an escape, i moves past the backslash, so the character after it is the one
        // appended.
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"'))
            ++i;
        else if (c == '\0')
            return false;
        text += s[i];
    }
    // Without a closing quote the read fails and s stays as it was.
    if (i >= s.size())
        return false;
    s.remove_prefix(i + 1);
    return true;
}

bool ParseHexBytes(std::string_view s, std::string &data)
{
    data.clear();
    s = TrimBlanks(s);
    if (s.empty())
        return true;
    while (true) {
        const size_t comma = s.find(',');
        // Each token between commas must be one or two hex digits. "01, 2,ab" gives three bytes;
        // "01,,02", a trailing comma or "123" fails. An empty list gives empty data.
        const std::string_view token = TrimBlanks(s.substr(0, comma));
        unsigned long long byte = 0;
        if (token.size() > 2 || !ParseHexNumber(token, 0xFF, byte))
            return false;
        data += static_cast<char>(byte);
        if (comma == std::string_view::npos)
            return true;
        s.remove_prefix(comma + 1);
    }
}

bool ParseData(std::string_view s, unsigned &type, std::string &data, std::string &reason)
{
    if (!s.empty() && s.front() == '"') {
        std::string text;
        // The quoted text must be the whole rest of the line; "x" y fails.
        if (!ReadQuoted(s, text) || !TrimBlanks(s).empty()) {
            reason = "unterminated or malformed text";
            return false;
        }
        type = REG_SZ;
        // This puts back the terminating zero that FormatData strips.
        data = text + '\0';
        return true;
    }
    if (s.substr(0, 6) == "dword:") {
        unsigned long long v = 0;
        if (!ParseHexNumber(TrimBlanks(s.substr(6)), 0xFFFFFFFFull, v)) {
            reason = "malformed dword";
            return false;
        }
        type = REG_DWORD;
        data.assign(4, '\0');
        // The value is stored little-endian: dword:12345678 gives the bytes 78 56 34 12.
        for (int i = 0; i < 4; ++i)
            data[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return true;
    }
    if (s.substr(0, 4) == "hex:") {
        type = REG_BINARY;
        s.remove_prefix(4);
    } else if (s.substr(0, 4) == "hex(") {
        const size_t close = s.find("):");
        unsigned long long t = 0;
        // hex(2):41,00 gives type 2 with the bytes 41 00. The type is checked to be at most eight
        // hex digits.
        if (close == std::string_view::npos || !ParseHexNumber(s.substr(4, close - 4), 0xFFFFFFFFull, t)) {
            reason = "malformed value type";
            return false;
        }
        type = static_cast<unsigned>(t);
        s.remove_prefix(close + 2);
    } else {
        reason = "unknown value form";
        return false;
    }
    if (!ParseHexBytes(s, data)) {
        reason = "malformed hex bytes";
        return false;
    }
    return true;
}

bool ParseKeyHeader(std::string_view line, KeyPath &path)
{
    // The caller has checked the leading [ and trailing ], so this only cuts them off.
    std::string_view inner = line.substr(1, line.size() - 2);
    if (inner.size() < RootName.size() || !SameName(inner.substr(0, RootName.size()), RootName))
        return false;
    inner.remove_prefix(RootName.size());
    if (inner.empty()) {
        path.clear();
        return true;
    }
    // The root must be followed by a backslash and a name, so [HKEY_CURRENT_USERX] and a header
    // ending in a backslash are both refused.
    if (inner.front() != '\\' || inner.size() == 1 || inner.back() == '\\')
        return false;
    return RegistryTree::SplitPath(inner.substr(1), path);
}

} // namespace

std::string RegistryFormat::FormatData(unsigned type, std::string_view data)
{
    // A REG_SZ that is not plain text falls through to the generic hex(1): form.
    if (type == REG_SZ && IsPlainText(data))
        return Quote(data.substr(0, data.size() - 1));
    if (type == REG_DWORD && data.size() == 4) {
        unsigned v = 0;
        // The bytes are put together from the last one down: 78 56 34 12 gives 0x12345678, written
        // as "dword:12345678". A DWORD that is not four bytes long takes the hex(4): form.
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(data[static_cast<size_t>(i)]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        return buf;
    }
    if (type == REG_BINARY)
        return "hex:" + HexBytes(data);
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
    // Every other type keeps its number: type 2 with bytes 41 00 gives "hex(2):41,00".
    return prefix + HexBytes(data);
}

std::string RegistryFormat::Write(const RegistryTree &tree)
{
    std::string out = "REGEDIT4\n\n";
    const RegistryKey &root = tree.Root();
    // The root's own section is written only when the root has values. Sections for its subkeys
    // are written either way.
    if (!root.Values().empty())
        WriteKey(root, std::string(RootName), out);
    WriteChildren(root, std::string(RootName), out);
    return out;
}

RegistryTree RegistryFormat::Read(std::string_view text, std::vector<Problem> &problems)
{
    problems.clear();
    RegistryTree tree;
    RegistryKey *current = nullptr;
    bool sawHeader = false;
    int lineNo = 0;
    size_t pos = 0;
    auto problem = [&](int line, std::string reason) { problems.push_back(Problem{line, std::move(reason)}); };

    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string logical(text.substr(pos, end - pos));
        pos = end + 1;
        // Problems are reported at the line where a logical line starts, even when it goes on over
        // later lines.
        const int firstLine = ++lineNo;
        // A hex list may continue on the next line after a trailing backslash.
        // Each piece is appended once, so a long list costs linear time.
        const bool hexList = logical.find("=hex") != std::string::npos;
        while (hexList && pos < text.size()) {
            // Trailing blanks are cut first, so a backslash followed by spaces still counts as a
            // continuation.
            logical.resize(TrimBlanks(logical).data() - logical.data() + TrimBlanks(logical).size());
            if (logical.empty() || logical.back() != '\\')
                break;
            logical.pop_back();
            end = text.find('\n', pos);
            if (end == std::string_view::npos)
                end = text.size();
            logical += TrimBlanks(text.substr(pos, end - pos));
            pos = end + 1;
            // Joined lines are counted, so later line numbers still match the file.
            ++lineNo;
        }
        const std::string_view line = TrimBlanks(logical);
        // If the first logical line is REGEDIT4, it is consumed. Any other first line is reported,
        // and only one starting with [ goes on to be parsed as a key header.
        if (!sawHeader) {
            sawHeader = true;
            if (line != "REGEDIT4") {
                problem(firstLine, "the first line is not REGEDIT4");
                if (line.empty() || line.front() != '[')
                    continue;
            } else {
                continue;
            }
        }
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            KeyPath path;
            if (line.back() != ']' || !ParseKeyHeader(line, path)) {
                problem(firstLine, "malformed key name");
                // Clearing current makes the values under a bad header count as outside a valid
                // key, instead of joining the key above it.
                current = nullptr;
                continue;
            }
            current = &tree.Create(path);
            continue;
        }
        std::string_view rest = line;
        std::string name;
        // @ is the unnamed value, so name stays empty.
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else if (!ReadQuoted(rest, name)) {
            problem(firstLine, "line does not parse");
            continue;
        }
        rest = TrimBlanks(rest);
        if (rest.empty() || rest.front() != '=') {
            problem(firstLine, "line does not parse");
            continue;
        }
        rest = TrimBlanks(rest.substr(1));
        unsigned type = 0;
        std::string data, reason;
        // The data is checked before the key, so a malformed value outside any key is reported for
        // its data.
        if (!ParseData(rest, type, data, reason)) {
            problem(firstLine, reason);
            continue;
        }
        if (!current) {
            problem(firstLine, "value outside a valid key");
            continue;
        }
        current->SetValue(name, type, std::move(data));
    }
    if (!sawHeader)
        problem(1, "the file is empty");
    return tree;
}

} // namespace reg
