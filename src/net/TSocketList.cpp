/*
 * Implements the owning socket list as a vector of unique pointers. Delete, Remove and Clear free
 * an object only after its entry has left the vector, while Extract hands ownership to the caller
 * instead.
 */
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
    // at() throws std::out_of_range for an index that is too large or negative, because a negative
    // int converts to a huge size_t.
    return items_.at(static_cast<size_t>(index)).get();
}

int TSocketList::Add(std::unique_ptr<TSocketBase> socket)
{
    items_.push_back(std::move(socket));
    return Count() - 1;
}

int TSocketList::IndexOf(const TSocketBase *socket) const
{
    const auto it =
        std::find_if(items_.begin(), items_.end(), [socket](const auto &item) { return item.get() == socket; });
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TSocketList::Delete(int index)
{
    // Moved out before the erase, so the destructor runs when the method ends, once the entry is
    // already gone from the list.
    std::unique_ptr<TSocketBase> doomed = std::move(items_.at(static_cast<size_t>(index)));
    items_.erase(items_.begin() + index);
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
    std::unique_ptr<TSocketBase> item = std::move(items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
    return item;
}

void TSocketList::Clear()
{
    // Index order; each object leaves the list before its destructor runs.
    while (!items_.empty()) {
        // Same pattern as Delete: each object is freed only after leaving the front, so its
        // destructor sees a shorter list.
        std::unique_ptr<TSocketBase> doomed = std::move(items_.front());
        items_.erase(items_.begin());
    }
}
