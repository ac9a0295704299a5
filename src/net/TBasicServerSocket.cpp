/*
 * Constructs the public server component, passing the owner straight to its base.
 */
#include "net/TBasicServerSocket.h"

TBasicServerSocket::TBasicServerSocket(QObject *owner) : TCustomBasicServerSocket(owner) {}
