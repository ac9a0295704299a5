/*
 * Turns a scan event into the text the program shows: a kind's name, a title from kind, shape and
 * the slow flag, a summary that adds counts with singular or plural nouns, and comma lists of the
 * first ports and the sampled sources. Each text reads only the event's own fields, and the lists
 * end in dots when the event counted more than it holds.
 */
#include "sensor/TScanEvent.h"

namespace {

// Uses the singular noun only for exactly one, so 0 gives "0 ports" and 1 gives "1 port".
std::string Counted(uint32_t count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

const char *TScanEvent::KindName(TKind kind)
{
    switch (kind) {
    case TKind::Syn:
        return "SYN";
    case TKind::Connect:
        return "connect";
    case TKind::Fin:
        return "FIN";
    case TKind::Null:
        return "NULL";
    case TKind::Xmas:
        return "Xmas";
    case TKind::Udp:
        return "UDP";
    case TKind::Mixed:
        return "mixed";
    case TKind::Fragment:
        return "fragment";
    case TKind::Ack:
        return "ACK";
    case TKind::Maimon:
        return "Maimon";
    case TKind::Evasive:
        return "evasive";
    }
    // Reached only by a value no case names, which reads as mixed.
    return "mixed";
}

std::string TScanEvent::Title() const
{
    const std::string kind = KindName(Kind);
    switch (Shape) {
    case TShape::Sweep:
        return (Slow ? "slow " : "") + kind + " sweep";
    case TShape::Distributed:
        return "distributed " + kind + " scan";
    case TShape::Ports:
        break;
    }
    // Ports and any unnamed shape end here.
    return (Slow ? "slow " : "") + kind + " scan";
}

std::string TScanEvent::Summary() const
{
    switch (Shape) {
    case TShape::Sweep:
        return Title() +
               (PortCount == 1 && FirstPortCount > 0 ? " of port " + std::to_string(FirstPorts[0])
                                                     : " of " + Counted(PortCount, "port", "ports")) +
               ", " + Counted(AddressCount, "address", "addresses");
    case TShape::Distributed:
        return Title() + ", " + Counted(SourceCount, "source", "sources") + ", " + Counted(PortCount, "port", "ports");
    case TShape::Ports:
        break;
    }
    return Title() + ", " + Counted(PortCount, "port", "ports");
}

std::string TScanEvent::PortList() const
{
    std::string text;
    // Bounded by both the count and the array size, so a count above MaxFirstPorts never reads
    // past FirstPorts.
    for (int i = 0; i < FirstPortCount && i < MaxFirstPorts; ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(FirstPorts[static_cast<size_t>(i)]);
    }
    // With 3 of 10 ports listed the text is "21, 22, 23 ..."; with none listed it is just "...".
    if (PortCount > static_cast<uint32_t>(FirstPortCount))
        text += text.empty() ? "..." : " ...";
    return text;
}

std::string TScanEvent::SourceList() const
{
    std::string text;
    for (int i = 0; i < SourceSampleCount && i < MaxSampleSources; ++i) {
        if (i > 0)
            text += ", ";
        text += Sources[static_cast<size_t>(i)].ToString();
    }
    if (SourceCount > static_cast<uint32_t>(SourceSampleCount))
        text += text.empty() ? "..." : " ...";
    return text;
}
