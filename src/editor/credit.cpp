// The maker's credit: the mark and notice that end the title row, and the credit line.
#include "editor/credit.h"

#include <cstdint>

namespace vx {

namespace {

constexpr std::string_view kMark = "[VTX] ";
constexpr std::string_view kNotice = "hobbyist edition";
constexpr std::string_view kLine =
    "  Vostrelix Editor r1.8 - configures the five-channel DTMF remote switch image  ";

static_assert(kMark.size() == 6);
static_assert(kNotice.size() == 16);
static_assert(kLine.size() == 80);

// FNV-1a over the three texts with a separator, so that moving text between them shows too.
std::uint32_t fingerprint(const Credit& c) {
  std::uint32_t h = 2166136261u;
  for (std::string_view part :
       {std::string_view(c.mark), std::string_view(c.notice), std::string_view(c.line)}) {
    for (unsigned char ch : part) h = (h ^ ch) * 16777619u;
    h = (h ^ 0xFFu) * 16777619u;
  }
  return h;
}

// Recorded once from the texts above; a patched binary no longer matches it.
constexpr std::uint32_t kFingerprint = 0x563EEF47u;

}  // namespace

const Credit& ourCredit() {
  static const Credit credit{std::string(kMark), std::string(kNotice), std::string(kLine)};
  return credit;
}

bool creditIsIntact(const Credit& credit) {
  return credit.mark.size() == 6 && credit.notice.size() == 16 && credit.line.size() == 80 &&
         fingerprint(credit) == kFingerprint;
}

}  // namespace vx
