// Source failures that GStreamer 1.22 reports badly: srtsrc only warns, again and again,
// when its peer refuses the passphrase, and souphttpsrc refuses an untrusted certificate
// with no more than "Internal data stream error.". The texts here say what happened.
#pragma once

#include <string>

namespace flumari {

// The error text of a refused SRT passphrase, from srtsrc's warning text.
std::string SrtRefusalText(const std::string& warningText);

// The TLS reason that a GStreamer error names in its text or its detail (the first line that
// speaks of TLS, SSL or a certificate); empty when it names none.
std::string TlsFailureReason(const std::string& text, const std::string& detail);

// The error text of a refused server certificate; `reason` may be empty.
std::string TlsFailureText(const std::string& reason);

// The adaptive demuxers of GStreamer 1.22 pass on their segment source's error with its debug
// text inside the message ("Not Found: ../ext/soup/gstsouphttpsrc.c(1683): ...\nNot Found
// (404), URL: ..."). Moves such a debug text from `text` to the front of `detail`; a text
// without one stays as it is.
void SplitEmbeddedDebugText(std::string& text, std::string& detail);

}  // namespace flumari
