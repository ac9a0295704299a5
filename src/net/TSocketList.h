#pragma once

#include <memory>
#include <vector>

class TSocketBase;

// The sockets a server holds, in order of addition; the list owns them.
class TSocketList {
public:
    TSocketList();
    ~TSocketList();
    TSocketList(const TSocketList &) = delete;
    TSocketList &operator=(const TSocketList &) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    TSocketBase *Items(int index) const;
    TSocketBase *operator[](int index) const { return Items(index); }
    int Add(std::unique_ptr<TSocketBase> socket);
    // -1 when the object is not listed.
    int IndexOf(const TSocketBase *socket) const;
    // Frees the item; the list no longer holds it while its destructor runs.
    void Delete(int index);
    // Frees the first entry holding this object; false when it is not listed.
    bool Remove(const TSocketBase *socket);
    // Takes the object out of the list without freeing it.
    std::unique_ptr<TSocketBase> Extract(const TSocketBase *socket);
    // Frees every item in index order.
    void Clear();

private:
    std::vector<std::unique_ptr<TSocketBase>> items_;
};
