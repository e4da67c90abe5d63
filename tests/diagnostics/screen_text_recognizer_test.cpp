/*
 * Checks how recognized text regions become ordered lines and one joined string, first with
 * scripted observations and then with the real Tesseract engine on rendered images. The scripted
 * part fixes the rules for order, empty text and engine failure without depending on recognition
 * quality. The Tesseract part adds confidence limits and malformed images, which must give an
 * empty result instead of an error.
 */
#include "diagnostics/screen_text_recognizer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "../support/run_command.h"
#include "diagnostics/linux/tesseract_text_recognition_engine.h"

namespace norvane {
namespace {

// Ignores the image and returns what the test has set. The test keeps its own pointer to the
// engine, so changing these fields between calls changes what the same recognizer sees next.
struct ScriptedEngine final : TextRecognitionEngine {
  std::vector<TextObservation> observations;
  bool throws = false;
  std::vector<TextObservation> observe(const ScreenImage&) const override {
    if (throws) throw std::runtime_error("engine failed");
    return observations;
  }
};

std::vector<std::string> texts(const std::vector<ScreenTextRecognizer::Line>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.text);
  return out;
}

// One white, opaque pixel in a four-byte row: consistent dimensions for tests where the content
// does not matter.
const ScreenImage kTinyImage{1, 1, 4, std::vector<std::uint8_t>(4, 255)};

TEST(ScreenTextRecognizer, OrdersRegionsTopFirstAndSkipsEmptyText) {
  auto engine = std::make_shared<ScriptedEngine>();
  // Equal top edges keep the engine's order whatever their x; a slightly higher box comes first.
  engine->observations = {{120, "right word", 0.7f},
                          {120, "left word", 0.6f},
                          {20, "", 0.9f},
                          {119.5, "  raised  ", 0.01f},
                          {5, "Title", 0.95f}};
  const ScreenTextRecognizer recognizer(engine);
  const auto lines = recognizer.recognize(kTinyImage);
  // By top edge the order is 5, 20, 119.5, 120, 120. The region at 20 has no text and drops out,
  // and the two at 120 stay as the engine gave them. Blanks around "raised" are kept.
  EXPECT_EQ(texts(lines),
            (std::vector<std::string>{"Title", "  raised  ", "right word", "left word"}));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_FLOAT_EQ(lines[1].confidence, 0.01f);  // no threshold
  EXPECT_NE(lines[0].id, lines[1].id);
  EXPECT_EQ(recognizer.recognizeText(kTinyImage), "Title\n  raised  \nright word\nleft word");

  engine->observations = {{0, "", 1.0f}};
  EXPECT_TRUE(recognizer.recognize(kTinyImage).empty());
  EXPECT_EQ(recognizer.recognizeText(kTinyImage), "");
  // The observation is not empty, so an empty result here can come only from the exception being
  // caught.
  engine->observations = {{0, "a", 1.0f}};
  engine->throws = true;
  EXPECT_TRUE(recognizer.recognize(kTinyImage).empty());
}

// An image ImageMagick renders (BGRA, as the screen capture lays pixels out).
ScreenImage rendered(int width, int height, const std::string& drawing) {
  // The command writes raw pixels to standard output, with no header, so the bytes can serve
  // directly as the image buffer of width * 4 bytes per row.
  const auto bytes = testing::runCommand(
      "/usr/bin/convert -size " + std::to_string(width) + "x" + std::to_string(height) +
      " xc:white -font DejaVu-Sans -pointsize 40 -fill black " + drawing + " -depth 8 BGRA:-");
  return {width, height, width * 4, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

TEST(ScreenTextRecognizer, TesseractReadsRenderedTextLineByLine) {
  const ScreenTextRecognizer recognizer(makeTesseractTextRecognitionEngine());
  // The lower line is drawn first: the order comes from the image, not the drawing.
  const auto image = rendered(
      900, 240,
      "-annotate +30+180 'Press Return to continue' -annotate +30+80 'Remote desktop ready'");
  // Stops here if the tool produced nothing usable; the later checks, including the one-byte
  // resize, need the full 864000 bytes.
  ASSERT_EQ(image.bgra.size(), 900u * 240 * 4) << "ImageMagick (/usr/bin/convert) is needed";
  const auto lines = recognizer.recognize(image);
  EXPECT_EQ(texts(lines),
            (std::vector<std::string>{"Remote desktop ready", "Press Return to continue"}));
  for (const auto& line : lines) {
    SCOPED_TRACE(line.text);
    EXPECT_GT(line.confidence, 0.5f);
    EXPECT_LE(line.confidence, 1.0f);
  }
  EXPECT_EQ(recognizer.recognizeText(image), "Remote desktop ready\nPress Return to continue");

  struct Case {
    const char* name;
    ScreenImage image;
  };
  // One byte short of what the dimensions require: 863999 instead of 864000.
  auto truncated = image;
  truncated.bgra.resize(truncated.bgra.size() - 1);
  auto narrowRows = image;
  // A row of 900 pixels needs 3600 bytes; this claims 3596. The buffer itself keeps its full size,
  // so the row length alone makes the image invalid.
  narrowRows.bytesPerRow = image.width * 4 - 4;
  const Case empty[] = {{"blank image", rendered(400, 120, "")},
                        {"pixels missing", truncated},
                        {"rows shorter than the width", narrowRows},
                        {"no pixels", ScreenImage{}}};
  for (const auto& c : empty) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(recognizer.recognize(c.image).empty());
    EXPECT_EQ(recognizer.recognizeText(c.image), "");
  }
}

}  // namespace
}  // namespace norvane
