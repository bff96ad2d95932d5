// The parse of a request from the bytes that have arrived on a connection, as the client
// port's event loops do it before they answer a page themselves: a request that needed more
// than had arrived counts as none.
#pragma once

#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "net/BufferedInputStream.h"
#include "net/PeekedInput.h"
#include "net/Socket.h"
#include "web/HTTPRequest.h"

namespace emberd::fuzz {

inline void parsePeekedRequest(std::string arrived, std::optional<HTTPRequest>& request) {
  PeekedInput bytes(std::move(arrived));
  BufferedInputStream in(bytes, Socket::kInputBufferSize);
  tolerateRefusal([&] {
    request.emplace(&in, 0);
    if (bytes.ranOut()) request.reset();
  });
}

}  // namespace emberd::fuzz
