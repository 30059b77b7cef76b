// Collects the small pieces of the copied image and writes them in large blocks.
#include <cstring>

#include "image/safe_file.h"

namespace vx {

OutputBuffer::OutputBuffer(int fd) : fd_(fd), data_(allocatePageBlock(kBlock)) {}

void OutputBuffer::putLarge(std::string_view data) {
  flush();
  if (data.size() >= kBlock) {
    writeAll(fd_, data);
    return;
  }
  std::memcpy(data_.get(), data.data(), data.size());
  used_ = data.size();
}

void OutputBuffer::flush() {
  std::size_t used = used_;
  used_ = 0;
  writeAll(fd_, std::string_view(data_.get(), used));
}

}  // namespace vx
