// What names this release: the version tag its images carry, the image's usual name, the
// program's own version.
#pragma once

namespace vx {

// Cell 0 of an image for this release holds this text.
inline constexpr const char* kVersionTag = "18";
// The release as the messages name it.
inline constexpr const char* kReleaseName = "r1.8";
inline constexpr const char* kImageFileName = "DTMF-ZEL.HEX";
inline constexpr const char* kProgramVersion = VOSTRELIX_VERSION;

}  // namespace vx
