#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "json/json.h"
#include "shared_protocol/signaling/signaling_message.h"

namespace norvane {

// How local signaling travels; part of the shared vocabulary, unused by the host itself.
enum class LocalSignalingTransportKind { webSocket, localTCP };
NORVANE_STRING_ENUM(LocalSignalingTransportKind, webSocket, localTCP)

// JSON writer settings. The default writes compact text in field order; `sortedKeys` writes the
// canonical form used for signatures.
class JSONEncoder {
 public:
  enum class OutputFormatting { compact, sortedKeys };

  explicit JSONEncoder(OutputFormatting formatting = OutputFormatting::compact)
      : formatting_(formatting) {}
  OutputFormatting outputFormatting() const { return formatting_; }

  // Throws json::EncodingError for a value JSON cannot hold (a non-finite double, text that is
  // not valid UTF-8).
  template <class T>
  Bytes encode(const T& value) const {
    const std::string text = formatting_ == OutputFormatting::sortedKeys
                                 ? json::encodeCanonical(value)
                                 : json::encodeCompact(value);
    return Bytes(text.begin(), text.end());
  }

 private:
  OutputFormatting formatting_;
};

// JSON reader: accepts any member order, whitespace, escaped or plain solidi, missing or null
// optionals and unknown members. Throws json::DecodingError.
class JSONDecoder {
 public:
  template <class T>
  T decode(std::span<const std::uint8_t> bytes) const {
    return json::decodeText<T>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};

// Turns a whole signaling message into bytes and back. Neither direction frames, signs, verifies
// or limits sizes; the signaling service does that around it.
class SignalingMessageEncoding {
 public:
  virtual ~SignalingMessageEncoding() = default;
  virtual Bytes encode(const VersionedSignalingMessage& message) const = 0;
  virtual VersionedSignalingMessage decode(std::span<const std::uint8_t> bytes) const = 0;
};

// The coder the signaling service holds. Copies share the same encoder and decoder objects, and
// the coder adds no settings of its own.
class JSONSignalingMessageCoder final : public SignalingMessageEncoding {
 public:
  JSONSignalingMessageCoder()
      : JSONSignalingMessageCoder(std::make_shared<JSONEncoder>(),
                                  std::make_shared<JSONDecoder>()) {}
  JSONSignalingMessageCoder(std::shared_ptr<const JSONEncoder> encoder,
                            std::shared_ptr<const JSONDecoder> decoder)
      : encoder_(std::move(encoder)), decoder_(std::move(decoder)) {}

  Bytes encode(const VersionedSignalingMessage& message) const override {
    return encoder_->encode(message);
  }
  VersionedSignalingMessage decode(std::span<const std::uint8_t> bytes) const override {
    return decoder_->decode<VersionedSignalingMessage>(bytes);
  }

  const std::shared_ptr<const JSONEncoder>& encoder() const { return encoder_; }
  const std::shared_ptr<const JSONDecoder>& decoder() const { return decoder_; }

 private:
  std::shared_ptr<const JSONEncoder> encoder_;
  std::shared_ptr<const JSONDecoder> decoder_;
};

// A channel that carries whole signaling messages. Shared vocabulary only: nothing in the host
// implements or calls these interfaces.
class SignalingMessageChannelProtocol {
 public:
  using Completion = std::function<void(std::error_code)>;
  using MessageHandler =
      std::function<void(std::optional<VersionedSignalingMessage>, std::error_code)>;

  virtual ~SignalingMessageChannelProtocol() = default;
  virtual void send(const VersionedSignalingMessage& message, Completion completion) = 0;
  virtual void close() = 0;
  // Delivers the next message, or none with the error that ended the channel.
  virtual void receive(MessageHandler handler) = 0;
};

// Client side of a local signaling transport.
class LocalSignalingClientTransport : public SignalingMessageChannelProtocol {
 public:
  virtual LocalSignalingTransportKind transportKind() const = 0;
  virtual void connect(std::string host, std::uint16_t port, Completion completion) = 0;
};

// Server side of a local signaling transport.
class LocalSignalingServerTransport : public SignalingMessageChannelProtocol {
 public:
  virtual LocalSignalingTransportKind transportKind() const = 0;
  virtual void startListening(std::uint16_t port, Completion completion) = 0;
};

}  // namespace norvane
