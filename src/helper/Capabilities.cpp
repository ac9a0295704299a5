/*
 * Reads and narrows this process' capability sets with raw capget, capset and prctl calls. The
 * kernel's version-3 interface splits each 64-bit set over two 32-bit entries, which Join and
 * Split convert. RaiseAmbient widens the inheritable set before raising ambient bits, since the
 * kernel takes an ambient bit only when it is both permitted and inheritable.
 */
#include "helper/Capabilities.h"

#include <cerrno>
#include <cstdio>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Ambient bits are probed one by one across the full 64-bit width.
constexpr int kLastCap = 63;

bool Get(__user_cap_data_struct (&data)[2])
{
    // Pid 0 means this process; data[0] holds bits 0–31 and data[1] bits 32–63.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool Set(const __user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

uint64_t Join(uint32_t low, uint32_t high)
{
    // Join(0x2400, 1) is 0x100002400: the high word starts at bit 32.
    return static_cast<uint64_t>(high) << 32 | low;
}

void Split(uint64_t mask, uint32_t &low, uint32_t &high)
{
    low = static_cast<uint32_t>(mask);
    high = static_cast<uint32_t>(mask >> 32);
}

} // namespace

bool Capabilities::ClearAmbient()
{
    // EINVAL: a kernel without ambient capabilities has none to clear.
    return ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0 || errno == EINVAL;
}

Capabilities::TSets Capabilities::Read()
{
    TSets sets;
    __user_cap_data_struct data[2] = {};
    // When capget fails the three sets stay 0; the ambient set is still probed.
    if (Get(data)) {
        sets.Effective = Join(data[0].effective, data[1].effective);
        sets.Permitted = Join(data[0].permitted, data[1].permitted);
        sets.Inheritable = Join(data[0].inheritable, data[1].inheritable);
    }
    for (int cap = 0; cap <= kLastCap; ++cap)
        if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0) == 1)
            sets.Ambient |= uint64_t{1} << cap;
    return sets;
}

bool Capabilities::HoldsAny()
{
    const TSets sets = Read();
    return (sets.Effective | sets.Permitted | sets.Inheritable | sets.Ambient) != 0;
}

bool Capabilities::Keep(uint64_t mask)
{
    // The ambient set goes first: the kernel keeps it within the permitted
    // and inheritable sets, and it is what reaches a started program.
    const bool ambientCleared = ClearAmbient();
    // Zeroing both entries also leaves the inheritable set empty in what Set writes.
    __user_cap_data_struct data[2] = {};
    if (!Get(data))
        return false;
    // Mask 0x2400 with only bit 10 permitted gives 0x400, which becomes both permitted and
    // effective.
    const uint64_t permitted = Join(data[0].permitted, data[1].permitted) & mask;
    for (int i = 0; i < 2; ++i)
        data[i] = {};
    Split(permitted, data[0].permitted, data[1].permitted);
    Split(permitted, data[0].effective, data[1].effective);
    // Both the ambient clear and capset must succeed for true.
    return Set(data) && ambientCleared;
}

uint64_t Capabilities::RaiseAmbient(uint64_t mask)
{
    __user_cap_data_struct data[2] = {};
    if (!Get(data))
        return 0;
    const uint64_t wanted = Join(data[0].permitted, data[1].permitted) & mask;
    const uint64_t inheritable = Join(data[0].inheritable, data[1].inheritable) | wanted;
    Split(inheritable, data[0].inheritable, data[1].inheritable);
    if (!Set(data))
        return 0;
    uint64_t raised = 0;
    for (int cap = 0; cap <= kLastCap; ++cap) {
        const uint64_t bit = uint64_t{1} << cap;
        // A bit whose raise fails is left out of the result; the loop goes on.
        if ((wanted & bit) && ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) == 0)
            raised |= bit;
    }
    return raised;
}

std::string Capabilities::Hex(uint64_t mask)
{
    // Room for "0x", 16 hex digits and the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(mask));
    return text;
}
