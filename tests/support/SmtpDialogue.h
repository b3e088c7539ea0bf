#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tesk::test {

// Runs tests/support/smtp_dialogue.py against 127.0.0.1:port (bounded): the server's greeting,
// then each step sent as smtp_dialogue.py describes ("EHLO name", "STARTTLS", "RAW:<base64>").
// Returns the greeting and one reply per step, each reply's lines joined by "\n", and "CLOSED"
// last when the server closed the connection early. `caFile` is trusted for STARTTLS.
std::vector<std::string> SmtpDialogue(std::uint16_t port, const std::string& caFile,
                                      const std::vector<std::string>& steps);

// "RAW:" and the base64 of `bytes`, a step that sends them as they are.
std::string RawStep(const std::string& bytes);

}  // namespace tesk::test
