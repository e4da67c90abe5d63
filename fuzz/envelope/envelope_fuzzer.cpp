// Peer bytes through the control-channel envelope decoder, its authentication check and every
// payload decoder. Decoding may only fail with the typed errors; whatever decodes must survive a
// wire round trip unchanged, and signing it must give an envelope that verifies.
#include <cstdint>
#include <cstdlib>

#include "transport/control_channel_authentication.h"

namespace {

using namespace norvane;

// One input becomes one envelope, and a decode that fails with either typed error ends the run
// early. The decoded envelope is checked, encoded and read back, signed into a second envelope
// with this fixed token, and finally given to the payload decoders. A broken property aborts, and
// an exception that no handler here names escapes and stops the run as well.
constexpr std::string_view kToken =
    "5f0e3c9a1b7d2e48a6c4f1093b8d7e2a4c6f8e1d3b5a79c0e2f4a6b8d0c1e3f5";

// Record is deduced from the member pointer, so one try block serves all payload types. Only
// DecodingError counts as a normal refusal.
template <class Record>
void decodePayload(const DataChannelEnvelope& envelope,
                   Record (DataChannelEnvelope::*decoder)() const) {
  try {
    (void)(envelope.*decoder)();
  } catch (const json::DecodingError&) {
  }
}

// The envelope's type is not consulted, so decoders also meet payloads meant for others. Each has
// its own try block, so one refusal does not keep the next from running.
void decodeEveryPayload(const DataChannelEnvelope& e) {
  using E = DataChannelEnvelope;
  decodePayload(e, &E::decodeControlAuth);
  decodePayload(e, &E::decodeInputCommand);
  decodePayload(e, &E::decodePing);
  decodePayload(e, &E::decodePong);
  decodePayload(e, &E::decodeHostStatus);
  decodePayload(e, &E::decodeDisplayLayout);
  decodePayload(e, &E::decodeDisplayConfigurationChanged);
  decodePayload(e, &E::decodeDisplaySwitchRequest);
  decodePayload(e, &E::decodeDisplaySwitchResult);
  decodePayload(e, &E::decodeCursorState);
  decodePayload(e, &E::decodeChatMessage);
  decodePayload(e, &E::decodeFileTransfer);
  decodePayload(e, &E::decodeError);
  decodePayload(e, &E::decodeQualityAdjust);
  decodePayload(e, &E::decodeSetActiveDisplays);
  decodePayload(e, &E::decodeUnlockPassword);
  decodePayload(e, &E::decodeAudioFrame);
  decodePayload(e, &E::decodeClipboardSync);
  decodePayload(e, &E::decodeClipboardRequest);
  decodePayload(e, &E::decodeTerminalOpen);
  decodePayload(e, &E::decodeTerminalInput);
  decodePayload(e, &E::decodeTerminalOutput);
  decodePayload(e, &E::decodeTerminalResize);
  decodePayload(e, &E::decodeTerminalClose);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DataChannelEnvelope envelope;
  try {
    envelope = DataChannelEnvelope::wireDecode(std::span<const std::uint8_t>(data, size));
  } catch (const DataChannelEnvelopeError&) {
    return 0;
  } catch (const json::DecodingError&) {
    return 0;
  }
  (void)envelope.hasValidAuthentication(kToken);
  (void)envelope.hasAcceptableTimestamp(Date{787654321});

  const Bytes wire = envelope.wireEncode();  // a decoded envelope is always encodable
  // Bytes above the wire limit are not read back. Within it, a decode that throws fails the run
  // just as an unequal envelope does.
  if (wire.size() <= static_cast<std::size_t>(DataChannelEnvelope::maxWirePayloadBytes) &&
      !(DataChannelEnvelope::wireDecode(wire) == envelope)) {
    std::abort();
  }

  // An absent counter and a counter of 0 both become 1, while 7 stays 7; the dereference is
  // reached only when a nonzero value is present.
  const std::uint64_t counter = envelope.authCounter.value_or(0) == 0 ? 1 : *envelope.authCounter;
  const auto signedEnvelope = envelope.authenticated(kToken, counter);
  if (!signedEnvelope || !signedEnvelope->hasValidAuthentication(kToken)) std::abort();
  // The signature must also fail under a different token, which catches a check that accepts
  // everything.
  if (signedEnvelope->hasValidAuthentication("00")) std::abort();

  decodeEveryPayload(envelope);
  return 0;
}
