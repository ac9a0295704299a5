#include "TBasicServerSocket.h"

TBasicServerSocket::TBasicServerSocket(QObject *owner) : TCustomBasicServerSocket(owner) {}
