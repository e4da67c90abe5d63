/*
 * Checks the JSON form of the file-transfer messages, an object with a "kind" string and one
 * record stored under a key of that same name. The record texts are written by hand in kRecords;
 * unionText wraps one in its union and sample decodes the result. The tests then encode such
 * values back, edit the text or break it, and compare with the hand-written form. An encoder and
 * decoder that share the same mistake therefore still fail, because the expected text comes from
 * neither of them.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "message_test_support.h"
#include "shared_protocol/file_transfer_messages.h"

namespace norvane::testing {
namespace {

// These namespace-scope strings are initialised in the order they are written, so this one must
// stay above kStamp and kRecords, which copy its value while they are being built.
const std::string kChecksum = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// Holds neither braces nor a comma at either end, so each record adds its own separators and can
// put its extra fields where declaration order needs them.
const std::string kCommon =
    R"("transferID":"11111111-2222-3333-4444-555555555555","sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
    R"("senderDeviceID":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","fileName":"Report 1.pdf",)"
    R"("sanitizedFileName":"Report 1.pdf","fileSize":1234)";
// Kept apart from kCommon because an offer writes mimeType and uniformTypeIdentifier between the
// two parts, while the other kinds put them side by side.
const std::string kStamp = R"("checksum":")" + kChecksum + R"(","createdAt":787654321.5)";

// One record of each kind, written by hand in declaration order.
const std::pair<FileTransferMessageKind, std::string> kRecords[] = {
    {FileTransferMessageKind::offer,
     "{" + kCommon + R"(,"mimeType":"application\/pdf","uniformTypeIdentifier":"com.adobe.pdf",)" +
         kStamp + R"(,"totalChunks":1})"},
    {FileTransferMessageKind::accept,
     "{" + kCommon + "," + kStamp +
         R"(,"destinationDescription":"Downloads","maxChunkSize":32768})"},
    {FileTransferMessageKind::reject, "{" + kCommon + "," + kStamp + R"(,"reason":"declined"})"},
    {FileTransferMessageKind::chunk,
     "{" + kCommon + "," + kStamp +
         R"(,"chunkIndex":0,"totalChunks":1,"byteOffset":0,"chunkChecksum":")" + kChecksum +
         R"(","data":"JVBERi0="})"},
    {FileTransferMessageKind::progress,
     "{" + kCommon + "," + kStamp + R"(,"chunkIndex":0,"totalChunks":1,"bytesReceived":1234})"},
    {FileTransferMessageKind::complete,
     "{" + kCommon + "," + kStamp +
         R"(,"totalChunks":1,"totalBytes":1234,"destinationDescription":"Downloads"})"},
    {FileTransferMessageKind::cancel, "{" + kCommon + "," + kStamp + R"(,"reason":"user"})"},
    {FileTransferMessageKind::error,
     "{" + kCommon + "," + kStamp +
         R"(,"errorCode":"checksum_mismatch","message":"The file did not arrive intact."})"},
};

// Puts the kind in twice, as the value of "kind" and as the key of the record: "reject" with {}
// gives {"kind":"reject","reject":{}}. No blanks are added, since the result is compared byte for
// byte with compact output.
std::string unionText(std::string_view kind, const std::string& record) {
  return R"({"kind":")" + std::string(kind) + R"(",")" + std::string(kind) + "\":" + record + "}";
}

// Returns a reference into kRecords, which lives as long as the program, so callers may hold on to
// it.
const std::string& recordOf(FileTransferMessageKind kind) {
  for (const auto& [k, text] : kRecords) {
    if (k == kind) return text;
  }
  // Reached only for a kind that has no row in kRecords; the exception then fails the test that
  // asked for it.
  throw std::logic_error("no sample");
}

// Decodes anew on each call, so comparing two samples compares two separately built values.
FileTransferMessage sample(FileTransferMessageKind kind) {
  return json::decodeText<FileTransferMessage>(unionText(rawValue(kind), recordOf(kind)));
}

// decodeAndReencode demands the same bytes back, which fixes the order of the keys and also the
// escaped slash in the offer's mimeType.
TEST(FileTransferMessage, CodesEveryKindAsKindPlusRecordUnderThatKind) {
  for (const auto& [kind, record] : kRecords) {
    const auto message = decodeAndReencode<FileTransferMessage>(unionText(rawValue(kind), record));
    EXPECT_EQ(message.kind(), kind) << record;
    // Ties the order of the payload's alternatives to the numeric values of the enumerators;
    // moving one without the other fails here.
    EXPECT_EQ(message.payload.index(), static_cast<std::size_t>(kind));
  }

  // The message stays in a named variable because the pointer taken from it on the next line is
  // used in later statements.
  const auto offerMessage = sample(FileTransferMessageKind::offer);
  const auto* offer = offerMessage.get<FileTransferOfferMessage>();
  ASSERT_NE(offer, nullptr);
  // Compares field by field with a value built in C++, because a round trip alone would not notice
  // two fields of the same type being swapped in both directions.
  EXPECT_EQ(*offer, (FileTransferOfferMessage{uuid("11111111-2222-3333-4444-555555555555"),
                                              kSessionID, kDeviceID, "Report 1.pdf", "Report 1.pdf",
                                              1234, "application/pdf", "com.adobe.pdf", kChecksum,
                                              Date{787654321.5}, 1}));
  const auto chunkMessage = sample(FileTransferMessageKind::chunk);
  const auto* chunk = chunkMessage.get<FileTransferChunkMessage>();
  ASSERT_NE(chunk, nullptr);
  // The eight base64 characters JVBERi0= stand for five bytes: two groups of three, less one for
  // the single padding sign.
  EXPECT_EQ(chunk->data, (Bytes{'%', 'P', 'D', 'F', '-'}));
  EXPECT_EQ(FileTransferMessage::chunk(*chunk), sample(FileTransferMessageKind::chunk));
}

TEST(FileTransferMessage, LeavesAbsentOptionalsOutAndReadsNullAsAbsent) {
  // The star copies the record out before the temporary message ends with this statement, so the
  // edits below work on an independent value.
  auto offer = *sample(FileTransferMessageKind::offer).get<FileTransferOfferMessage>();
  offer.mimeType.reset();
  offer.uniformTypeIdentifier.reset();
  const std::string text = json::encodeCompact(FileTransferMessage::offer(offer));
  // Searching for the bare key proves that an absent optional is left out altogether and not
  // written as null.
  EXPECT_EQ(text.find("mimeType"), std::string::npos);
  EXPECT_EQ(text.find("uniformTypeIdentifier"), std::string::npos);
  EXPECT_EQ(json::decodeText<FileTransferMessage>(text), FileTransferMessage::offer(offer));

  // Starts from the text without the two keys and adds them as null; both forms must decode to the
  // same offer.
  auto withNulls = json::Json::parse(text);
  withNulls["offer"]["mimeType"] = nullptr;
  withNulls["offer"]["uniformTypeIdentifier"] = nullptr;
  EXPECT_EQ(json::decode<FileTransferMessage>(withNulls), FileTransferMessage::offer(offer));

  auto complete =
      json::Json::parse(unionText("complete", recordOf(FileTransferMessageKind::complete)));
  complete["complete"].erase("destinationDescription");
  const auto decoded = json::decode<FileTransferMessage>(complete);
  EXPECT_EQ(decoded.get<FileTransferCompleteMessage>()->destinationDescription, std::nullopt);
}

TEST(FileTransferMessage, ReadsOnlyTheRecordNamedByKind) {
  const auto& offer = recordOf(FileTransferMessageKind::offer);
  const auto& accept = recordOf(FileTransferMessageKind::accept);
  const auto& cancel = recordOf(FileTransferMessageKind::cancel);

  // The offer comes before "kind" and an unknown "note" comes last, so neither the position of a
  // key nor a second valid record may sway the choice.
  const auto both = json::decodeText<FileTransferMessage>(
      R"({"offer":)" + offer + R"(,"kind":"accept","accept":)" + accept + R"(,"note":1})");
  EXPECT_EQ(both, sample(FileTransferMessageKind::accept));

  // A reject and a cancel hold the same fields; the kind alone decides.
  const auto reject = json::decodeText<FileTransferMessage>(unionText("reject", cancel));
  EXPECT_EQ(reject.kind(), FileTransferMessageKind::reject);
  const auto cancelled = json::decodeText<FileTransferMessage>(unionText("cancel", cancel));
  EXPECT_NE(reject, cancelled);
  // The two records have equal fields, so these hashes can differ only if the kind goes into the
  // hash as well.
  EXPECT_NE(hashValue(reject), hashValue(cancelled));
  const auto& r = *reject.get<FileTransferRejectMessage>();
  const auto& c = *cancelled.get<FileTransferCancelMessage>();
  EXPECT_EQ(r.reason, c.reason);
  EXPECT_EQ(r.transferID, c.transferID);

  // Encoding writes only the chosen record; the offer and the note that were read past do not come
  // back.
  const std::string accepted = json::encodeCompact(both);
  EXPECT_EQ(accepted, unionText("accept", accept));
}

TEST(FileTransferMessage, FailsForEveryMalformedUnion) {
  const auto& offer = recordOf(FileTransferMessageKind::offer);
  const auto& chunk = recordOf(FileTransferMessageKind::chunk);
  // Takes a valid union and changes one key inside its record, so each case has a single reason to
  // fail. A discarded value asks for the key to be erased; any other value, null included,
  // replaces what was there.
  auto edited = [](const std::string& kind, const std::string& record, const char* key,
                   json::Json value) {
    auto j = json::Json::parse(unionText(kind, record));
    if (value.is_discarded()) {
      j[kind].erase(key);
    } else {
      j[kind][key] = value;
    }
    return json::writeCompact(j);
  };
  // The library's discarded marker is used because null cannot mean "erase": a key that is present
  // but null is a case of its own and expects a different error.
  const json::Json erase(json::Json::value_t::discarded);
  // The expected kinds follow one pattern: a missing key is keyNotFound, a null is valueNotFound,
  // a wrong JSON type is typeMismatch, and a right type whose value cannot be used is
  // dataCorrupted. The size 9223372036854775808 is 2^63, one more than a signed 64-bit integer can
  // hold.
  const struct {
    const char* label;
    std::string text;
    DecodingErrorKind kind;
  } cases[] = {
      {"no kind", R"({"offer":)" + offer + "}", DecodingErrorKind::keyNotFound},
      {"null kind", R"({"kind":null,"offer":)" + offer + "}", DecodingErrorKind::valueNotFound},
      {"kind not a string", R"({"kind":0,"offer":)" + offer + "}", DecodingErrorKind::typeMismatch},
      {"capitalised kind", R"({"kind":"Offer","offer":)" + offer + "}",
       DecodingErrorKind::dataCorrupted},
      {"unknown kind", R"({"kind":"upload","offer":)" + offer + "}",
       DecodingErrorKind::dataCorrupted},
      {"record under another kind", R"({"kind":"accept","offer":)" + offer + "}",
       DecodingErrorKind::keyNotFound},
      {"null record", R"({"kind":"chunk","chunk":null})", DecodingErrorKind::valueNotFound},
      {"record not an object", R"({"kind":"chunk","chunk":[]})", DecodingErrorKind::typeMismatch},
      {"not an object", "[]", DecodingErrorKind::typeMismatch},
      {"single-key form", R"({"offer":{"_0":)" + offer + "}}", DecodingErrorKind::keyNotFound},
      {"fractional size", edited("offer", offer, "fileSize", 1.5),
       DecodingErrorKind::dataCorrupted},
      {"size past 64 bits", edited("offer", offer, "fileSize", 9223372036854775808ull),
       DecodingErrorKind::dataCorrupted},
      {"size as text", edited("offer", offer, "fileSize", "1234"), DecodingErrorKind::typeMismatch},
      {"bad identifier", edited("offer", offer, "transferID", "11111111-2222-3333-4444"),
       DecodingErrorKind::dataCorrupted},
      {"date as text", edited("offer", offer, "createdAt", "2024-01-01"),
       DecodingErrorKind::typeMismatch},
      {"no checksum", edited("offer", offer, "checksum", erase), DecodingErrorKind::keyNotFound},
      {"null file name", edited("offer", offer, "fileName", nullptr),
       DecodingErrorKind::valueNotFound},
      {"data not base64", edited("chunk", chunk, "data", "%PDF-"),
       DecodingErrorKind::dataCorrupted},
      {"no chunk index", edited("chunk", chunk, "chunkIndex", erase),
       DecodingErrorKind::keyNotFound},
      {"accept without destination",
       edited("accept", recordOf(FileTransferMessageKind::accept), "destinationDescription", erase),
       DecodingErrorKind::keyNotFound},
      {"error without message",
       edited("error", recordOf(FileTransferMessageKind::error), "message", erase),
       DecodingErrorKind::keyNotFound},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodeFailure<FileTransferMessage>(c.text), c.kind) << c.label;
}

// Decoding checks types and not sense: a negative size, zero chunks and a one-letter checksum all
// pass, so whoever receives the message has to check them.
TEST(FileTransferMessage, LeavesJudgingValuesToTheReceiver) {
  const auto& offer = recordOf(FileTransferMessageKind::offer);
  auto j = json::Json::parse(unionText("offer", offer));
  j["offer"]["fileSize"] = -1;
  j["offer"]["totalChunks"] = 0;
  j["offer"]["checksum"] = "x";
  EXPECT_EQ(json::decode<FileTransferMessage>(j).get<FileTransferOfferMessage>()->fileSize, -1);

  auto emptyChunk = json::Json::parse(unionText("chunk", recordOf(FileTransferMessageKind::chunk)));
  // Empty text is valid base64 for zero bytes, and index 99 decodes although the record says there
  // is one chunk in total.
  emptyChunk["chunk"]["data"] = "";
  emptyChunk["chunk"]["chunkIndex"] = 99;
  const auto decoded = json::decode<FileTransferMessage>(emptyChunk);
  EXPECT_TRUE(decoded.get<FileTransferChunkMessage>()->data.empty());
}

TEST(FileTransferMessage, EqualityAndHashCoverEveryByte) {
  const auto chunk = sample(FileTransferMessageKind::chunk);
  auto changed = *chunk.get<FileTransferChunkMessage>();
  // Flips the lowest bit of the last byte, turning '-' (0x2D) into ',' (0x2C), so a comparison or
  // hash that stops short of the end of the data would miss it.
  changed.data.back() ^= 1;
  EXPECT_NE(FileTransferMessage::chunk(changed), chunk);
  EXPECT_NE(hashValue(FileTransferMessage::chunk(changed)), hashValue(chunk));

  std::unordered_set<FileTransferMessage, ValueHash> seen;
  for (const auto& [kind, record] : kRecords) seen.insert(sample(kind));
  // A set as large as the table means that no two samples compare equal.
  EXPECT_EQ(seen.size(), std::size(kRecords));
  EXPECT_TRUE(seen.contains(sample(FileTransferMessageKind::progress)));

  EXPECT_EQ(enumFromRawValue<FileTransferMessageKind>("complete"),
            FileTransferMessageKind::complete);
  // Raw values match by exact case, in line with the "Offer" case among the malformed unions.
  EXPECT_EQ(enumFromRawValue<FileTransferMessageKind>("Complete"), std::nullopt);
}

}  // namespace
}  // namespace norvane::testing
