#include "crypto/crypto.h"
#include "devtool.h"
#include "shared_protocol/signaling/signaling_coder.h"
#include "shared_protocol/signaling/signaling_message_intake.h"

namespace norvane::devtool {
namespace {

// The bytes a receiver verifies: the sender fingerprint is replaced from the carried key first.
const Registration canonical(
    {"signaling", "canonical"},
    "signaling canonical  < message JSON  (prints the signed bytes a receiver checks, no newline)",
    [](const std::vector<std::string>&) {
      const std::string input = readAllStdin();
      VersionedSignalingMessage message =
          JSONSignalingMessageCoder().decode(crypto::asBytes(input));
      SignalingMessageIntake::normalizeSenderFingerprint(message, true);
      const Bytes bytes = message.unsignedPayloadData();
      writeStdout(std::string(bytes.begin(), bytes.end()));
      return 0;
    });

}  // namespace
}  // namespace norvane::devtool
