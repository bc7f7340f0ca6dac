#include "project/server/hx700_server.h"

Hx700Server::Hx700Server(Transport* transport, Transport* kelvaneTransport)
    : TovServer(transport, kelvaneTransport)
{
}

Hx700Server::~Hx700Server()
{
    Shutdown();
}

bool Hx700Server::OnGetSwVersion()
{
    return SendSwVersion(kVersion, kBuild);
}
