/*
 * The peer is blamed when the sender is a TSockCtrl or the exception is an
 * EBufferedSocketException.
 */
#include "app/PeerRaised.h"

#include "net/EBufferedSocketException.h"
#include "net/TSockCtrl.h"

bool RaisedByPeer(QObject *sender, const std::exception &e)
{
    return qobject_cast<TSockCtrl *>(sender) != nullptr ||
           dynamic_cast<const EBufferedSocketException *>(&e) != nullptr;
}
