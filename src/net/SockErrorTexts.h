#pragma once

// The engine's string table: entry (number + 5000) -> text; nullptr when the
// table has no such entry.
const char *SockStringTableEntry(int entry);
