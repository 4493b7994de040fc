#pragma once
// File helpers shared by the output writers (internal to src/output).
#include <sys/types.h>

#include <cstddef>

#include <string>
#include <string_view>

#include "io/io.h"

namespace sitedex {

// An uninitialised byte buffer for building a large output file in
// memory. Buffers of a few megabytes and more are mapped as transparent
// huge pages where the kernel offers them: filling 38 MB then costs a few
// dozen page faults instead of ten thousand.
class OutputBuffer {
public:
    explicit OutputBuffer(std::size_t size);
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer();
    char* data() { return data_; }
    std::string_view view() const { return {data_, size_}; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;  // null: data_ came from new[]
    std::size_t mappedSize_ = 0;
};

// Creates or truncates `path` (write only, `mode` for a new file), writes
// all of data and closes it; a failure of any of the three is returned.
io::FileError writeWholeFile(const std::string& path, std::string_view data, mode_t mode);

// Local time formatted with strftime.
std::string localTimeText(const char* format);

}  // namespace sitedex
