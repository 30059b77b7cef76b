// The message line: one complaint centred on row 23 for three seconds.
#include "console/message_line.h"

#include <string>

#include "text/number_text.h"

namespace vx {

int messageColumn(int length) {
  // Length 20 gives 29; length 21 gives 28.5, which rounds to the even 28.
  return roundHalfEven(40.0 - length / 2.0 - 1.0);
}

void showMessage(Console& con, std::string_view messageText) {
  if (messageText.empty()) return;
  const std::string blanks(TextScreen::kColumns, ' ');
  con.setColours(kYellow, kBlue);
  con.moveTo(kMessageRow, 1);
  con.write(blanks);
  con.moveTo(kMessageRow, messageColumn(static_cast<int>(messageText.size())));
  con.write(messageText);
  con.pause(kMessageSeconds);
  // The colours go back before the second blanking, so the row ends black instead of blue and
  // later output does not inherit the message's colours.
  con.setColours(kLightGrey, kBlack);
  con.moveTo(kMessageRow, 1);
  con.write(blanks);
}

}  // namespace vx
