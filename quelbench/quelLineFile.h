#pragma once
// The stream buffer of a CSV log file: a file opened for appending that takes
// text a whole line at a time. What is written collects in memory until the
// stream is flushed, which hands it to the file in one go. A write that fails
// or stops short (a full disk) is cut back to where it began and the text is
// dropped, so the file holds whole lines only and the next flush starts
// clean: logging goes on by itself once the file takes writes again.

#include <streambuf>
#include <string>

class quelLineFile : public std::streambuf {
 public:
  // Opens fileName for appending, creating it when it does not exist.
  explicit quelLineFile(const std::string& fileName);
  // Writes what is still collected, then closes the file.
  ~quelLineFile() override;
  quelLineFile(const quelLineFile&) = delete;
  quelLineFile& operator=(const quelLineFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // The error number of the last flush that failed.
  int lastError() const { return lastError_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  // -1 when the collected text could not be written whole (it is dropped).
  int sync() override;

 private:
  int fd_ = -1;
  std::string pending_;
  int lastError_ = 0;
};
