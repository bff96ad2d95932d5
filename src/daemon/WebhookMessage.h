// The message a webhook receives: the JSON body of an event and its signature.
#pragma once

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

namespace emberd {

/// The body of the event `event` at `time`: {"event": EVENT, "time": "YYYY-MM-DDTHH:MM:SSZ"
/// (UTC), "job": JOB}, with the job's object as the caller built it.
std::string webhookBody(const std::string& event, std::time_t time, const nlohmann::json& job);

/// The lowercase hexadecimal HMAC-SHA256 of `body` under `secret`, which the header
/// "X-Emberd-Signature: sha256=..." carries.
std::string webhookSignature(const std::string& secret, const std::string& body);

}  // namespace emberd
