// The webhook's message: the event's JSON body with its time in UTC, and the HMAC-SHA256
// signature of a body (OpenSSL).
#include "daemon/WebhookMessage.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "foundation/Exception.h"
#include "foundation/TimeText.h"

namespace emberd {

std::string webhookBody(const std::string& event, std::time_t time, const nlohmann::json& job) {
  // In the order the receivers' documentation shows.
  nlohmann::ordered_json body;
  body["event"] = event;
  body["time"] = utcTimeText(time);
  body["job"] = job;
  return body.dump();
}

std::string webhookSignature(const std::string& secret, const std::string& body) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest,
           &length) == nullptr) {
    throw new Exception("cannot compute the webhook signature");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace emberd
