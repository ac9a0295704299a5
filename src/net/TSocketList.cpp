#include "net/TSocketList.h"

#include <algorithm>

#include "net/TSocketBase.h"

TSocketList::TSocketList() = default;

TSocketList::~TSocketList()
{
    Clear();
}

TSocketBase *TSocketList::Items(int index) const
{
    return FItems.at(static_cast<size_t>(index)).get();
}

int TSocketList::Add(std::unique_ptr<TSocketBase> socket)
{
    FItems.push_back(std::move(socket));
    return Count() - 1;
}

int TSocketList::IndexOf(const TSocketBase *socket) const
{
    const auto it =
        std::find_if(FItems.begin(), FItems.end(), [socket](const auto &item) { return item.get() == socket; });
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TSocketList::Delete(int index)
{
    std::unique_ptr<TSocketBase> doomed = std::move(FItems.at(static_cast<size_t>(index)));
    FItems.erase(FItems.begin() + index);
}

bool TSocketList::Remove(const TSocketBase *socket)
{
    const int index = IndexOf(socket);
    if (index < 0)
        return false;
    Delete(index);
    return true;
}

std::unique_ptr<TSocketBase> TSocketList::Extract(const TSocketBase *socket)
{
    const int index = IndexOf(socket);
    if (index < 0)
        return nullptr;
    std::unique_ptr<TSocketBase> item = std::move(FItems[static_cast<size_t>(index)]);
    FItems.erase(FItems.begin() + index);
    return item;
}

void TSocketList::Clear()
{
    // Index order; each object leaves the list before its destructor runs.
    while (!FItems.empty()) {
        std::unique_ptr<TSocketBase> doomed = std::move(FItems.front());
        FItems.erase(FItems.begin());
    }
}
