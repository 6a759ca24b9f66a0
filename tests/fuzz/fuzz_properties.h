// The properties the fuzz targets check, shared with the regression test that replays the inputs
// the fuzzer once found, so both judge an input the same way.
#pragma once

#include <QByteArray>

#include <string>
#include <vector>

namespace fuzz_properties {

/// What one fuzz target checks: the empty string when every property holds for `input`, else the
/// first one broken.
using Check = std::string (*)(const QByteArray& input);

struct Target {
    const char* name;  // also the folder name under corpus/ and regressions/
    Check check;
};

/// One binary frame of the speech service read by parse_audio_frame, and the same bytes as a text
/// message, as the body of a metadata message and as an HTTP head.
std::string check_speech_frame(const QByteArray& input);

/// A byte stream read by WsReader whole and in pieces: the same messages either way, within the
/// limits, and each one read back the same after encoding it again.
std::string check_ws_reader(const QByteArray& input);

/// A caption text through esc_ass and dialogue_line, shown whole and lit word by word: no text
/// opens an override block or a line, and the karaoke adds up to the caption's length.
std::string check_ass_text(const QByteArray& input);

/// A text through the speech text preparation, escaping and splitting: SSML-safe, nothing lost,
/// pieces within the limit, valid UTF-8 and never cut inside an entity.
std::string check_ssml_text(const QByteArray& input);

/// A file read as the photo checks read an untrusted picture: its header and what its metadata
/// inflates to, within the limit asked for.
std::string check_photo_header(const QByteArray& input);

/// Every target, in the order the fuzz script runs them.
const std::vector<Target>& targets();

}  // namespace fuzz_properties
