// The folding of repeated warnings and the texts of refused SRT passphrases and refused
// server certificates: no GStreamer.
#include <gtest/gtest.h>

#include "engine/FlumariSourceFailures.h"
#include "engine/FlumariWarningFold.h"

namespace flumari {
namespace {

const std::string Srt = "/GstPipeline:flumari/GstURIDecodeBin:flumari_source/GstSRTSrc:source";
const std::string Other = "/GstPipeline:flumari/GstQueue:flumari_video_queue";
const std::string Refused = "Failed to authenticate: Incorrect passphrase. Trying to reconnect";

struct FoldStep {
  uint64_t At;
  const std::string* Path;
  std::string Text;
  const char* Delivered;  // null: folded
};

// 65 warnings a second from one element give one a second; the next one says how many
// repeats it stands for. Another element or another text is not folded with them.
TEST(WarningFold, RepeatsWithinASecondAreFoldedAndCounted) {
  const FoldStep steps[] = {
      {0, &Srt, Refused, "Failed to authenticate: Incorrect passphrase. Trying to reconnect"},
      {15, &Srt, Refused, nullptr},
      {30, &Srt, Refused, nullptr},
      {31, &Other, Refused, "Failed to authenticate: Incorrect passphrase. Trying to reconnect"},
      {32, &Srt, "Another text", "Another text"},
      {999, &Srt, Refused, nullptr},
      {1000, &Srt, Refused,
       "Failed to authenticate: Incorrect passphrase. Trying to reconnect (3 repeats of this warning folded)"},
      {1500, &Srt, Refused, nullptr},
      {2600, &Srt, Refused,
       "Failed to authenticate: Incorrect passphrase. Trying to reconnect (1 repeat of this warning folded)"},
      // A second without repeats: delivered as new, with nothing to tell.
      {5000, &Srt, Refused, "Failed to authenticate: Incorrect passphrase. Trying to reconnect"},
      {5001, &Other, Refused, "Failed to authenticate: Incorrect passphrase. Trying to reconnect"},
  };
  TGstWarningFold fold;
  for (const FoldStep& step : steps) {
    std::string text = step.Text;
    const bool delivered = fold.Admit(*step.Path, text, step.At);
    EXPECT_EQ(delivered, step.Delivered != nullptr) << "at " << step.At;
    if (delivered && step.Delivered) {
      EXPECT_EQ(text, step.Delivered) << "at " << step.At;
    }
  }
}

TEST(WarningFold, ASteadyFloodGivesOneWarningASecond) {
  TGstWarningFold fold;
  int delivered = 0;
  std::string last;
  for (uint64_t t = 0; t < 10000; t += 15) {
    std::string text = Refused;
    if (fold.Admit(Srt, text, t)) {
      ++delivered;
      last = text;
    }
  }
  EXPECT_EQ(delivered, 10);
  EXPECT_EQ(last, Refused + " (66 repeats of this warning folded)");
  fold.Clear();
  std::string text = Refused;
  EXPECT_TRUE(fold.Admit(Srt, text, 10005));
  EXPECT_EQ(text, Refused);
}

TEST(SourceFailureTexts, SrtRefusal) {
  EXPECT_EQ(SrtRefusalText(Refused), "The SRT peer refused the passphrase (Failed to authenticate: Incorrect passphrase)");
  EXPECT_EQ(SrtRefusalText("Failed to authenticate: Password required or unexpected. Trying to reconnect"),
            "The SRT peer refused the passphrase (Failed to authenticate: Password required or unexpected)");
  EXPECT_EQ(SrtRefusalText("Caller failed to authenticate: x"),
            "The SRT peer refused the passphrase (Caller failed to authenticate: x)");
}

TEST(SourceFailureTexts, TlsReasonFromTheMessage) {
  struct Case {
    const char* Text;
    const char* Detail;
    const char* Expected;
  };
  const Case cases[] = {
      // GStreamer 1.22: no reason anywhere.
      {"Internal data stream error.",
       "../libs/gst/base/gstbasesrc.c(3132): gst_base_src_loop (): "
       "/GstPipeline:flumari/GstURIDecodeBin:flumari_source/GstSoupHTTPSrc:source:\nstreaming stopped, reason error (-5)",
       ""},
      {"Secure connection setup failed.",
       "gstsouphttpsrc.c(1506): gst_soup_http_src_parse_status (): /GstPipeline:flumari/GstSoupHTTPSrc:source:\n"
       "Unacceptable TLS certificate (6), URL: https://127.0.0.1:8443/a.mp4  ",
       "Unacceptable TLS certificate (6), URL: https://127.0.0.1:8443/a.mp4"},
      {"Could not read from resource.", "x.c(1): f (): /a:\nThe certificate has expired", "The certificate has expired"},
      {"Could not read from resource.", "x.c(1): f (): /a:\nError performing SSL handshake", "Error performing SSL handshake"},
  };
  for (const Case& c : cases) EXPECT_EQ(TlsFailureReason(c.Text, c.Detail), c.Expected) << c.Detail;
  EXPECT_EQ(TlsFailureText(""), "The server's certificate was not accepted");
  EXPECT_EQ(TlsFailureText("The certificate has expired"),
            "The server's certificate was not accepted: The certificate has expired");
}

// A message with GStreamer's debug text inside keeps the message; the debug text goes in
// front of the detail. Texts without one are left alone.
TEST(EmbeddedDebugText, MovesToTheDetail) {
  const std::string debug =
      "../ext/soup/gstsouphttpsrc.c(1683): gst_soup_http_src_parse_status (): /GstPipeline:flumari/"
      "GstSoupHTTPSrc:souphttpsrc0:\nNot Found (404), URL: http://127.0.0.1:1/segment1.ts";
  struct Case {
    std::string Text, Detail, ExpectedText, ExpectedDetail;
  };
  const Case cases[] = {
      {"Not Found: " + debug, "Error on stream hlsdemux0:src_0", "Not Found",
       debug + "\nError on stream hlsdemux0:src_0"},
      {"Internal data stream error.: " + debug, "", "Internal data stream error.", debug},
      {"Resource not found.", "gstfilesrc.c(1): x", "Resource not found.", "gstfilesrc.c(1): x"},
      {"Could not open: file a.c(3) is gone", "", "Could not open: file a.c(3) is gone", ""},
      {"Failed: x.c(12):no space", "", "Failed: x.c(12):no space", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.Text, detail = c.Detail;
    SplitEmbeddedDebugText(text, detail);
    EXPECT_EQ(text, c.ExpectedText) << c.Text;
    EXPECT_EQ(detail, c.ExpectedDetail) << c.Text;
  }
}

}  // namespace
}  // namespace flumari
