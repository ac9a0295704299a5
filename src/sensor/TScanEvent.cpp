#include "sensor/TScanEvent.h"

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
    }
    return "mixed";
}

std::string TScanEvent::Summary() const
{
    return std::string(KindName(Kind)) + " scan, " + std::to_string(PortCount) + (PortCount == 1 ? " port" : " ports");
}

std::string TScanEvent::PortList() const
{
    std::string text;
    for (int i = 0; i < FirstPortCount && i < MaxFirstPorts; ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(FirstPorts[static_cast<size_t>(i)]);
    }
    if (PortCount > static_cast<uint32_t>(FirstPortCount))
        text += text.empty() ? "..." : " ...";
    return text;
}
