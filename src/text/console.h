#pragma once
// Console output. Every message is built whole and written with one write
// call, so lines of different workers never mix and a prompt is on the
// screen before input is read. Nothing is buffered inside the process.
// Also the one owner of a file descriptor, and the write loop that output
// files share with the console.
#include <initializer_list>
#include <string>
#include <string_view>

namespace console {

// Owns a file descriptor: closes it when it goes out of scope. Moves
// transfer ownership.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now (a second call does nothing); returns 0 or the errno of a
    // failed close, which for a file just written can mean lost data.
    int close();

private:
    int fd_ = -1;
};

// Writes all of s with as few write calls as the kernel allows: one, unless
// it reports a partial write or an interrupted call. Returns 0 or the errno.
int writeAll(int fd, std::string_view s);

void writeOut(std::string_view s);
void writeErr(std::string_view s);

// Joins the operands with single spaces and ends the line with "\n".
std::string joinLine(std::initializer_list<std::string_view> operands);
void printLine(std::initializer_list<std::string_view> operands);

// A text between double quotes as a %q format shows it: \" and \\; \a \b
// \f \n \r \t \v; other control characters and 0x7F as \x1f; bytes that
// are not valid UTF-8 as \xNN; other non-printable characters as \uXXXX
// (\UXXXXXXXX above U+FFFF); printable non-ASCII characters unchanged.
std::string quote(std::string_view s);

}  // namespace console
