// ApiSlotClient: the connection number of an API session, from the protocol handlers' count.
#include "daemon/ApiSlotClient.h"

#include "daemon/Server.h"

namespace emberd {

ApiSlotClient::ApiSlotClient() : id_(Server::nextConnectionId++) {}

}  // namespace emberd
