/*
 * Checks the JSON form and the construction rules of the audio frame and clipboard messages. Audio
 * frames are decoded, encoded and compared, including the largest frame number, binary sound data
 * and non-finite numbers. Clipboard text is cut to a limit when a message is constructed, counted
 * in whole visible characters and not in bytes, but it is kept whole when a message is decoded.
 * Malformed payloads are matched to the error kind they raise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "message_test_support.h"
#include "shared_protocol/audio_messages.h"
#include "shared_protocol/clipboard_messages.h"
#include "shared_protocol/grapheme_clusters.h"

namespace norvane::testing {
namespace {

TEST(AudioFrameMessage, CodesEveryFieldUnderItsName) {
  // The frame number is the largest unsigned 64-bit value, which a double cannot hold exactly, so
  // it must be read as an integer. The escaped slash is ordinary JSON for a plain one, and
  // AAEC/w== decodes to the bytes 0, 1, 2, 255.
  const auto frame = decodeAndReencode<AudioFrameMessage>(
      R"({"frameID":18446744073709551615,"sampleTime":12.5,"audioData":"AAEC\/w==","sampleRate":48000,)"
      R"("channelCount":2,"codec":"opus"})");
  EXPECT_EQ(frame, AudioFrameMessage(UINT64_MAX, 12.5, Bytes{0, 1, 2, 255}, 48000, 2, "opus"));

  // A frame without sound data still writes the audioData key, with an empty string.
  const AudioFrameMessage empty(0, 0, {}, 44100, 1, "aac");
  EXPECT_EQ(
      json::encodeCompact(empty),
      R"({"frameID":0,"sampleTime":0,"audioData":"","sampleRate":44100,"channelCount":1,"codec":"aac"})");
  EXPECT_EQ(json::decodeText<AudioFrameMessage>(json::encodeCompact(empty)), empty);
}

TEST(AudioFrameMessage, RejectsMalformedPayloads) {
  // Leaves out frameID and codec so that a case can supply a bad one among fields that decode.
  const std::string valid =
      R"("sampleTime":1,"audioData":"AA==","sampleRate":48000,"channelCount":2)";
  // An absent codec and a null codec are different errors, keyNotFound and valueNotFound.
  // 18446744073709551616 is 2 to the power 64, one past the largest frame number. A lone A is not
  // valid base64, since one character carries 6 bits and a byte needs 8.
  const struct {
    const char* label;
    std::string text;
    DecodingErrorKind kind;
  } cases[] = {
      {"no codec", "{\"frameID\":1," + valid + "}", DecodingErrorKind::keyNotFound},
      {"negative frame", "{\"frameID\":-1," + valid + ",\"codec\":\"opus\"}",
       DecodingErrorKind::dataCorrupted},
      {"fractional frame", "{\"frameID\":1.5," + valid + ",\"codec\":\"opus\"}",
       DecodingErrorKind::dataCorrupted},
      {"frame past 64 bits", "{\"frameID\":18446744073709551616," + valid + ",\"codec\":\"opus\"}",
       DecodingErrorKind::dataCorrupted},
      {"fractional channels",
       R"({"frameID":1,"sampleTime":1,"audioData":"AA==","sampleRate":48000,"channelCount":2.5,"codec":"opus"})",
       DecodingErrorKind::dataCorrupted},
      {"bad base64",
       R"({"frameID":1,"sampleTime":1,"audioData":"A","sampleRate":48000,"channelCount":2,"codec":"opus"})",
       DecodingErrorKind::dataCorrupted},
      {"codec not a string", "{\"frameID\":1," + valid + ",\"codec\":7}",
       DecodingErrorKind::typeMismatch},
      {"null codec", "{\"frameID\":1," + valid + ",\"codec\":null}",
       DecodingErrorKind::valueNotFound},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodeFailure<AudioFrameMessage>(c.text), c.kind) << c.label;
}

TEST(AudioFrameMessage, ComparesTimesByValueAndRefusesNonFiniteOnes) {
  const AudioFrameMessage positiveZero(3, 0.0, {1}, 48000, 2, "opus");
  const AudioFrameMessage negativeZero(3, -0.0, {1}, 48000, 2, "opus");
  EXPECT_EQ(positiveZero, negativeZero);
  // The two zeros compare equal but differ in their sign bit. Equal messages need equal hashes, so
  // hashing the raw bits of the time would break lookups in hashed containers.
  EXPECT_EQ(hashValue(positiveZero), hashValue(negativeZero));
  EXPECT_NE(positiveZero, AudioFrameMessage(3, 0.0, {2}, 48000, 2, "opus"));
  EXPECT_NE(positiveZero, AudioFrameMessage(3, 0.0, {1}, 48000, 2, "aac"));

  EXPECT_THROW(json::encodeCompact(AudioFrameMessage(1, std::nan(""), {}, 48000, 2, "opus")),
               json::EncodingError);
  EXPECT_THROW(json::encodeCompact(
                   AudioFrameMessage(1, 0, {}, std::numeric_limits<double>::infinity(), 2, "opus")),
               json::EncodingError);
}

TEST(ClipboardSyncMessage, KeepsAtMostTheLimitInCharacters) {
  const std::size_t limit = ClipboardSyncMessage::maxContentLength;
  // Stops the test if the limit changes, because the case with 70000 accented letters exceeds the
  // limit only while it stays below that number.
  ASSERT_EQ(limit, 65536u);
  const std::string thumbs = "\U0001F44D\U0001F3FD";                        // emoji with skin tone
  // Five code points and 18 bytes count as one character, so a message full of these holds 65536 *
  // 18 = 1179648 bytes.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // joined emoji
  // A cut may fall between characters but not inside one. After 65535 letters there is room for
  // one more, so the first flag, made of two code points, stays and the second goes whole. Marks
  // after the last kept letter belong to it and stay too.
  const struct {
    const char* label;
    std::string text;
    std::string expected;
  } cases[] = {
      {"at the limit", repeat("a", limit), repeat("a", limit)},
      {"one over", repeat("a", limit + 1), repeat("a", limit)},
      {"letters with combining accents", repeat("e\u0301", 70000), repeat("e\u0301", limit)},
      {"emoji with modifiers stay whole", repeat(thumbs, limit), repeat(thumbs, limit)},
      {"joined emoji cut between sequences", repeat(family, limit + 3), repeat(family, limit)},
      {"combining mark at the boundary stays with its letter", repeat("a", limit) + "\u0301\u0302",
       repeat("a", limit - 1) + "a\u0301\u0302"},
      {"next letter and its mark dropped together", repeat("a", limit) + "b\u0301",
       repeat("a", limit)},
      {"flag pairs kept together",
       repeat("a", limit - 1) + "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7",
       repeat("a", limit - 1) + "\U0001F1E9\U0001F1EA"},
      {"CR LF counts once", repeat("\r\n", limit + 1), repeat("\r\n", limit)},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    const ClipboardSyncMessage message(kSessionID, c.text, "host");
    EXPECT_EQ(message.text().size(), c.expected.size()) << c.label;
    // Tested as a boolean so that a mismatch prints the label and not a megabyte of text.
    EXPECT_TRUE(message.text() == c.expected) << c.label;
    EXPECT_EQ(message.source(), "host");
    EXPECT_EQ(message.sessionID(), kSessionID);
  }
  // The limit applies to the text alone; a source of 100000 characters is kept in full.
  const std::string longSource = repeat("s", 100000);
  EXPECT_EQ(ClipboardSyncMessage(kSessionID, "x", longSource).source(), longSource);
}

TEST(ClipboardSyncMessage, DecodingKeepsTheTextWhole) {
  // 100000 characters is past the limit, so trimming during decoding would show up here.
  const std::string text = repeat("\u00E9", 100000);
  const auto message = json::decodeText<ClipboardSyncMessage>(
      R"({"sessionID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","text":")" + text +
      R"(","source":"client"})");
  EXPECT_EQ(message.text(), text);
  // The identifier arrives in lower case and must still equal kSessionID, which is encoded in
  // upper case.
  EXPECT_EQ(message.sessionID(), kSessionID);
  EXPECT_EQ(message.source(), "client");
}

TEST(ClipboardMessages, CodeTheirFieldsAndRequireEveryKey) {
  const auto sync = json::decodeText<ClipboardSyncMessage>(
      json::encodeCompact(ClipboardSyncMessage(kSessionID, "", "client")));
  EXPECT_EQ(sync.text(), "");
  EXPECT_EQ(
      json::encodeCompact(ClipboardSyncMessage(kSessionID, "hi \"you\"", "host")),
      R"({"sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"hi \"you\"","source":"host"})");
  EXPECT_EQ(json::encodeCompact(ClipboardRequestMessage(kSessionID)),
            R"({"sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");
  // An unknown key beside the required one is ignored.
  EXPECT_EQ(json::decodeText<ClipboardRequestMessage>(
                R"({"sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","x":1})")
                .sessionID(),
            kSessionID);

  EXPECT_EQ(decodeFailure<ClipboardSyncMessage>(
                R"({"sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"a"})"),
            DecodingErrorKind::keyNotFound);
  // The identifier is a string, so its type is right, but it is not a UUID; hence dataCorrupted
  // and not typeMismatch.
  EXPECT_EQ(
      decodeFailure<ClipboardSyncMessage>(R"({"sessionID":"session","text":"a","source":"host"})"),
      DecodingErrorKind::dataCorrupted);
  EXPECT_EQ(decodeFailure<ClipboardSyncMessage>(
                R"({"sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":5,"source":"host"})"),
            DecodingErrorKind::typeMismatch);
  // An empty object has the right shape but lacks sessionID, while an array cannot be read as a
  // keyed record at all.
  EXPECT_EQ(decodeFailure<ClipboardRequestMessage>("{}"), DecodingErrorKind::keyNotFound);
  EXPECT_EQ(decodeFailure<ClipboardRequestMessage>("[]"), DecodingErrorKind::typeMismatch);
}

}  // namespace
}  // namespace norvane::testing
